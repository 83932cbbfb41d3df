// The uploader between a real journal and a real PostgreSQL: the database
// away at the start, gone mid-run, stalled, and batches sent twice.
#include <chrono>
#include <mutex>
#include <thread>

#include "journal.h"
#include "line_fixture.h"
#include "record_fixtures.h"
#include "test_files.h"
#include "uploader.h"

namespace pellor::records {
namespace {

using test::FullRecord;
using Clock = std::chrono::steady_clock;

UploaderOptions Quick() {
    UploaderOptions options;
    options.BatchSize = 7;  // several batches for a few records
    options.IdleCheck = std::chrono::milliseconds(200);
    options.FirstRetry = std::chrono::milliseconds(100);
    options.LongestRetry = std::chrono::milliseconds(500);
    options.Store = {std::chrono::seconds(2), std::chrono::seconds(3)};
    return options;
}

class UploaderTest : public test::LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        ASSERT_TRUE(Local.Open(Folder.Path() + "/journal.sqlite3"));
    }

    // Units recorded as a station does: begun, then finished.
    void Record(int first, int count) {
        for (int serial = first; serial < first + count; ++serial) {
            const AttemptRecord record = FullRecord("station-1", serial);
            AttemptRecord running = record;
            running.Result = AttemptResult::Running;
            running.Ended.reset();
            ASSERT_TRUE(Local.Begin(running));
            ASSERT_TRUE(Local.Finish(record));
        }
    }
    uint64_t Backlog() {
        JournalCounts counts;
        EXPECT_TRUE(Local.Counts(counts));
        return counts.Backlog;
    }

    test::TempFolder Folder;
    Journal Local;
};

TEST_F(UploaderTest, DatabaseAwayAtStartThenTheBacklogDrains) {
    ASSERT_TRUE(Cluster->Stop());
    std::mutex problemsGuard;
    std::vector<std::string> problems;
    Uploader uploader(Local, Station(), Quick(), [&](const std::string& problem) {
        const std::lock_guard<std::mutex> lock(problemsGuard);
        problems.push_back(problem);
    });
    uploader.Start();
    Record(0, 20);
    ASSERT_TRUE(test::WaitUntil([&] { return !uploader.Status().Problem.empty(); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // several retries while it is away
    EXPECT_EQ(Backlog(), 20u);
    {
        const std::lock_guard<std::mutex> lock(problemsGuard);
        EXPECT_EQ(problems.size(), 1u) << "a lasting fault is told once";
    }

    ASSERT_TRUE(Cluster->Start());
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30)));
    EXPECT_EQ(Backlog(), 0u);
    EXPECT_EQ(StoredRows(), 20u);
    EXPECT_GE(uploader.Status().Batches, 3u);
    EXPECT_TRUE(uploader.Status().Problem.empty());
    const std::lock_guard<std::mutex> lock(problemsGuard);
    // A database starting up may give a word of its own before it answers,
    // so there may be one problem more; each is told once all the same.
    std::string told;
    for (const std::string& problem : problems) told += "\n  \"" + problem + "\"";
    ASSERT_GE(problems.size(), 2u) << told;
    EXPECT_LE(problems.size(), 3u) << told;
    for (size_t i = 1; i < problems.size(); ++i) EXPECT_NE(problems[i - 1], problems[i]) << told;
    EXPECT_TRUE(problems.back().empty()) << "the recovery is told too";
}

// A run's last try: sends what was just recorded even before the uploader
// ever reached the database, and gives up at the first failed try when the
// database is away rather than waiting out its time.
TEST_F(UploaderTest, ALastTrySendsEverythingOrEndsAtTheFirstFailure) {
    Uploader uploader(Local, Station(), Quick());
    uploader.Start();
    Record(0, 3);
    EXPECT_TRUE(uploader.DrainOnce(std::chrono::seconds(30)));
    EXPECT_EQ(StoredRows(), 3u);

    ASSERT_TRUE(Cluster->Stop());
    Record(10, 2);
    const auto began = Clock::now();
    EXPECT_FALSE(uploader.DrainOnce(std::chrono::seconds(60)));
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(30)) << "waited out the database";
    EXPECT_EQ(Backlog(), 2u);
}

// Records the store will never take (another station's, left by a run
// under another name; a value out of the store's range) are set aside with
// the reason, and neither they nor the link hold up the ones after them.
TEST_F(UploaderTest, RecordsTheStoreRefusesAreSetAsideAndTheRestGoOn) {
    AttemptRecord outOfRange = FullRecord("station-1", 3);
    outOfRange.ImageSize = UINT64_MAX;
    const std::vector<AttemptRecord> records = {FullRecord("bench-old", 0), FullRecord("station-1", 1),
                                                FullRecord("bench-old", 2), outOfRange,
                                                FullRecord("station-1", 4)};
    for (const AttemptRecord& record : records) ASSERT_TRUE(Local.Finish(record));
    std::mutex guard;
    std::vector<std::pair<std::string, std::string>> told;  // station, reason
    Uploader uploader(Local, Station(), Quick(), {},
                      [&](const AttemptRecord& record, const std::string& reason) {
                          const std::lock_guard<std::mutex> lock(guard);
                          told.emplace_back(record.Station, reason);
                      });
    uploader.Start();
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30))) << uploader.Status().Problem;
    EXPECT_EQ(StoredRows(), 2u);
    EXPECT_EQ(uploader.Status().SetAside, 3u);
    EXPECT_TRUE(uploader.Status().Problem.empty()) << uploader.Status().Problem;

    JournalCounts counts;
    ASSERT_TRUE(Local.Counts(counts));
    EXPECT_EQ(counts.Backlog, 0u);
    EXPECT_EQ(counts.SetAside, 3u);
    EXPECT_EQ(counts.Uploaded, 2u);
    std::vector<Journal::SetAsideAttempt> setAside;
    ASSERT_TRUE(Local.SetAsideAttempts(10, setAside));
    ASSERT_EQ(setAside.size(), 3u);
    for (const Journal::SetAsideAttempt& attempt : setAside) {
        if (attempt.Record.Station == "bench-old") {
            EXPECT_NE(attempt.Reason.find("only the records of the station it is named after"),
                      std::string::npos)
                << attempt.Reason;
        } else {
            EXPECT_EQ(attempt.Record, outOfRange);
            EXPECT_NE(attempt.Reason.find("out of range"), std::string::npos) << attempt.Reason;
        }
    }
    const std::lock_guard<std::mutex> lock(guard);
    EXPECT_EQ(told.size(), 3u);

    // Finished again (a record mended by hand), it goes once more.
    ASSERT_TRUE(Local.Finish(FullRecord("station-1", 3)));
    uploader.Wake();
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30)));
    EXPECT_EQ(StoredRows(), 3u);
}

TEST_F(UploaderTest, DatabaseRestartedMidRunLosesAndDoublesNothing) {
    Uploader uploader(Local, Station(), Quick());
    uploader.Start();
    Record(0, 15);
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30)));

    // Units go on while the database is down.
    std::thread units([this] { Record(100, 30); });
    ASSERT_TRUE(Cluster->Stop());
    units.join();
    ASSERT_TRUE(Cluster->Start());
    Record(200, 5);
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30)));
    EXPECT_EQ(StoredRows(), 50u);
    EXPECT_EQ(Backlog(), 0u);
}

TEST_F(UploaderTest, BatchWhoseCommitWasNotConfirmedIsSentAgainHarmlessly) {
    Record(0, 10);
    // The store has them, the journal does not know: a commit whose answer
    // the link lost.
    std::vector<AttemptRecord> landed;
    ASSERT_TRUE(Local.Backlog(6, landed));
    LineStore store(Station());
    ASSERT_TRUE(store.InsertBatch(landed));

    Uploader uploader(Local, Station(), Quick());
    uploader.Start();
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30)));
    EXPECT_EQ(StoredRows(), 10u);
    EXPECT_EQ(Cluster->QueryValue("SELECT count(DISTINCT attempt_id) FROM attempts", Database), "10");
    EXPECT_EQ(uploader.Status().Uploaded, 10u);
}

TEST_F(UploaderTest, StallNeitherHoldsUpTheUnitsNorStop) {
    UploaderOptions patient = Quick();
    patient.Store = {std::chrono::seconds(60), std::chrono::seconds(600)};
    Uploader uploader(Local, Station(), patient);
    uploader.Start();
    Record(0, 3);
    ASSERT_TRUE(uploader.WaitUntilDrained(std::chrono::seconds(30)));

    Cluster->Freeze();
    Record(10, 3);
    uploader.Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its statement now hangs
    const auto recordingBegan = Clock::now();
    Record(20, 3);
    EXPECT_LT(Clock::now() - recordingBegan, std::chrono::seconds(10)) << "units never wait for the uploader";

    const auto stopBegan = Clock::now();
    uploader.Stop();
    EXPECT_LT(Clock::now() - stopBegan, std::chrono::seconds(5));
    Cluster->Thaw();
    EXPECT_EQ(Backlog(), 6u) << "what did not go stays in the journal";
}

TEST_F(UploaderTest, StopIsBoundedWhileConnectingToAStalledServer) {
    Cluster->Freeze();
    UploaderOptions options = Quick();
    options.Store = {std::chrono::seconds(600), std::chrono::seconds(600)};
    Uploader uploader(Local, Station(), options);
    Record(0, 2);
    uploader.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the connection attempt
    const auto stopBegan = Clock::now();
    uploader.Stop();
    EXPECT_LT(Clock::now() - stopBegan, std::chrono::seconds(5)) << "not the ten minutes of its timeout";
    Cluster->Thaw();
}

}  // namespace
}  // namespace pellor::records
