// The station journal on real SQLite files: what it keeps, what a killed
// station leaves, and how it fails when the disk or the lock does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "journal.h"
#include "record_fixtures.h"
#include "small_file_system.h"
#include "test_files.h"

namespace pellor::records {
namespace {

using test::FullRecord;

// Gives the record as Begin should store it, taken from the finished one a test already holds.
// Both share one AttemptId, so a later Finish with the original completes the same attempt. It
// works on a copy, so the caller's record keeps its end, version and cause for later comparisons.
AttemptRecord Running(const AttemptRecord& finished) {
    AttemptRecord record = finished;
    record.Result = AttemptResult::Running;
    record.Ended.reset();
    record.VersionAfter.reset();
    record.Cause.clear();
    record.CauseText.clear();
    return record;
}

// Kills a forked child however the test ends, so a failed assertion cannot
// leave it paused and the test hanging.
class ForkedChild {
public:
    // Takes over a direct child of this process, since waitpid can only reap those.
    explicit ForkedChild(pid_t pid) : Pid(pid) {}
    ~ForkedChild() { Kill(); }
    // Two owners of one pid would both signal and reap it, the second perhaps after the system had
    // given the number to another process.
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    // Returns only once the child is reaped, so by then its open files are closed and its locks
    // released. A test may open the journal straight afterwards without racing the dying process.
    void Kill() {
        // kill with pid 0 would signal the test's own process group, and with -1 every process it
        // may signal, so neither may get through. The guard also makes the destructor do nothing
        // after an explicit Kill.
        if (Pid <= 0) return;
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
        Pid = 0;
    }

private:
    pid_t Pid;
};

class JournalTest : public ::testing::Test {
protected:
    test::TempFolder Folder;
    // No test body creates state/pellor, so opening this path also covers a journal whose folders
    // are new.
    std::string Path() const { return Folder.Path() + "/state/pellor/journal.sqlite3"; }
    // A journal holding record, set back to an earlier layout by setBack.
    void WrittenByAnEarlierPellor(const AttemptRecord& record, const char* setBack) {
        {
            // The inner block destroys the journal before the raw connection opens, so no Journal
            // object has the file open while its layout is changed.
            Journal journal;
            // A fatal assertion in a helper returns from the helper only; the calling test carries
            // on after the failure is recorded.
            ASSERT_TRUE(journal.Open(Path()));
            // Finish without a Begin before it stores a complete attempt, which is enough here and
            // in several tests below.
            ASSERT_TRUE(journal.Finish(record));
        }
        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &database), SQLITE_OK);
        // sqlite3_exec runs the statements separated by semicolons in turn and stops at the first
        // error. This is an EXPECT so that the connection is still closed after a failure.
        EXPECT_EQ(sqlite3_exec(database, setBack, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(database);
        sqlite3_close(database);
    }
};

TEST_F(JournalTest, KeepsEachAttemptFromBeginToUpload) {
    Journal journal;
    ASSERT_TRUE(journal.Open(Path()));
    const AttemptRecord finished = FullRecord("station-1");
    ASSERT_TRUE(journal.Begin(Running(finished)));
    std::optional<AttemptRecord> stored;
    ASSERT_TRUE(journal.Find(finished.AttemptId, stored));
    // Compares an optional with a plain record: an empty optional is unequal, so an attempt that
    // was not found fails here too.
    EXPECT_EQ(stored, Running(finished));

    std::vector<AttemptRecord> batch;
    ASSERT_TRUE(journal.Backlog(10, batch));
    EXPECT_TRUE(batch.empty()) << "a running attempt is not uploaded";

    ASSERT_TRUE(journal.Finish(finished));
    ASSERT_TRUE(journal.Backlog(10, batch));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], finished);

    ASSERT_TRUE(journal.MarkUploaded({finished.AttemptId}));
    // The vector still holds the finished attempt from the call before, so it is empty afterwards
    // only if Backlog replaces the contents instead of appending.
    ASSERT_TRUE(journal.Backlog(10, batch));
    EXPECT_TRUE(batch.empty());
    JournalCounts counts;
    ASSERT_TRUE(journal.Counts(counts));
    EXPECT_EQ(counts.Uploaded, 1u);
    EXPECT_EQ(counts.Backlog, 0u);
    // The id stays taken even after the attempt is finished and uploaded; Begin must refuse it
    // instead of starting it over.
    EXPECT_FALSE(journal.Begin(Running(finished))) << "an id is begun once";
}

TEST_F(JournalTest, BacklogComesOldestFirstInBatches) {
    Journal journal;
    ASSERT_TRUE(journal.Open(Path()));
    // Finished in reverse order of their start.
    for (int serial = 9; serial >= 0; --serial) ASSERT_TRUE(journal.Finish(FullRecord("station-1", serial)));
    std::vector<AttemptRecord> batch;
    ASSERT_TRUE(journal.Backlog(4, batch));
    ASSERT_EQ(batch.size(), 4u);
    // The strict comparison needs a different start for each serial, which FullRecord has to
    // supply.
    for (size_t i = 1; i < batch.size(); ++i) EXPECT_LT(batch[i - 1].Started, batch[i].Started);
    ASSERT_TRUE(journal.MarkUploaded(
        {batch[0].AttemptId, batch[1].AttemptId, batch[2].AttemptId, batch[3].AttemptId}));
    // Copied out before the next Backlog call refills the vector. Ten were finished and four
    // marked uploaded, so six remain, and even the oldest of them must have started after this
    // moment.
    const UtcMoment lastOfFirst = batch[3].Started;
    ASSERT_TRUE(journal.Backlog(100, batch));
    ASSERT_EQ(batch.size(), 6u);
    EXPECT_GT(batch[0].Started, lastOfFirst);
}

TEST_F(JournalTest, DefaultPathFollowsXdgStateHome) {
    const char* earlierState = std::getenv("XDG_STATE_HOME");
    // Copied because setenv may invalidate the pointer getenv returned. After this the pointer
    // serves only to tell an unset variable from an empty one, so that an unset one is unset again
    // at the end.
    const std::string kept = earlierState ? earlierState : "";
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(Journal::DefaultPath(), "/srv/state/pellor/journal.sqlite3");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // ignored, as the rules say
    ::setenv("HOME", "/home/ops", 1);
    EXPECT_EQ(Journal::DefaultPath(), "/home/ops/.local/state/pellor/journal.sqlite3");
    if (earlierState)
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// A station killed while a unit runs leaves it "running"; the next start
// marks it interrupted. Another program with the journal open keeps its own.
TEST_F(JournalTest, AttemptsOfAKilledStationBecomeInterrupted) {
    const AttemptRecord killedUnit = FullRecord("station-1", 1);
    // The pipe tells the parent when the child's attempt is in the journal; without it the window
    // could open the file before there was anything to find.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns into the test framework. It sleeps until SIGKILL, which cannot be
    // caught, so neither the Journal destructor nor any other clean-up runs and the attempt stays
    // as Begin left it.
    if (child == 0) {
        Journal journal;
        const bool begun = journal.Open(Path()) && journal.Begin(Running(killedUnit));
        const char state = begun ? 'y' : 'n';
        (void)!::write(ready[1], &state, 1);
        for (;;) ::pause();
    }
    // Created before the next assertion, so that any early return from here on still kills the
    // sleeping child.
    ForkedChild station(child);
    ::close(ready[1]);
    char state = 0;
    // With the parent's write end closed above, a child that dies early gives end of file, and
    // read returns 0 instead of blocking for ever.
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'y');

    // The window opens the same journal while the station still runs.
    Journal window;
    ASSERT_TRUE(window.Open(Path()));
    // The child's attempt is running but its owner is alive, so opening must leave it alone.
    EXPECT_EQ(window.InterruptedAtOpen(), 0u);
    const AttemptRecord windowUnit = FullRecord("station-1", 2);
    ASSERT_TRUE(window.Begin(Running(windowUnit)));

    // Must come before the reopening below: a station still alive there would keep its attempt.
    station.Kill();

    Journal restarted;
    // The window is still open, so two running attempts are found here and only the one whose
    // owner is gone may change, hence a count of 1.
    ASSERT_TRUE(restarted.Open(Path()));
    EXPECT_EQ(restarted.InterruptedAtOpen(), 1u);
    std::optional<AttemptRecord> stored;
    ASSERT_TRUE(restarted.Find(killedUnit.AttemptId, stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Result, AttemptResult::Interrupted);
    EXPECT_EQ(stored->Cause, StationRestartedCause);
    // Running() had cleared the end and the killed station never wrote one, so it was filled in
    // when the journal was opened again.
    EXPECT_TRUE(stored->Ended);
    ASSERT_TRUE(restarted.Find(windowUnit.AttemptId, stored));
    EXPECT_EQ(stored->Result, AttemptResult::Running) << "the window is alive: its unit is not interrupted";

    std::vector<AttemptRecord> batch;
    ASSERT_TRUE(restarted.Backlog(10, batch));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].AttemptId, killedUnit.AttemptId) << "an interrupted attempt is uploaded too";
}

TEST_F(JournalTest, ThreadsAndProcessesWriteOneJournalTogether) {
    constexpr int PerWriter = 40;
    // Forked before the journal is opened and before any thread starts: a SQLite connection must
    // not be carried across a fork, and a lock held by another thread would stay locked in the
    // child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Journal journal;
        Outcome written = journal.Open(Path());
        // The outcome is part of the loop condition, so the first failure ends the loop and its
        // reason is still there to print.
        for (int i = 0; written && i < PerWriter; ++i) {
            const AttemptRecord record = FullRecord("station-2", i);
            written = journal.Begin(Running(record));
            if (written) written = journal.Finish(record);
        }
        if (!written) std::fprintf(stderr, "child: %s\n", written.Reason().c_str());
        // Assertions made in the child would not reach the parent's test result, so the exit code
        // carries the verdict. _Exit also skips destructors, so the child does not tear down the
        // fixture while the parent is using the folder.
        std::_Exit(written ? 0 : 1);
    }
    Journal journal;
    // The wait is long because four writers compete for one file; a short one could turn ordinary
    // contention into a failure. The three threads share this one Journal object.
    ASSERT_TRUE(journal.Open(Path(), {std::chrono::milliseconds(10000), false}));
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int thread = 0; thread < 3; ++thread) {
        writers.emplace_back([&journal, &failures, thread] {
            for (int i = 0; i < PerWriter; ++i) {
                // Keeps serials apart between threads: thread 2 with i = 39 gives 2039. This holds
                // while PerWriter is at most 1000. The child uses another station name, so its
                // serials may overlap.
                const AttemptRecord record = FullRecord("station-1", thread * 1000 + i);
                if (!journal.Begin(Running(record)) || !journal.Finish(record)) ++failures;
            }
        });
    }
    // Joined before any assertion can leave the test, since destroying a thread that is still
    // joinable ends the whole process.
    for (std::thread& writer : writers) writer.join();
    int status = -1;
    ::waitpid(child, &status, 0);
    // A raw status of 0 means a normal exit with code 0. A child ended by a signal gives another
    // value, and the starting -1 shows up if waitpid itself fails.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(failures, 0);
    JournalCounts counts;
    ASSERT_TRUE(journal.Counts(counts));
    // Three threads and one child with 40 attempts each make 160, all finished and none uploaded.
    EXPECT_EQ(counts.Backlog, 4u * PerWriter);
    EXPECT_EQ(counts.Running, 0u);
}

TEST_F(JournalTest, LockedBeyondTheWaitIsAClearFailure) {
    Journal journal;
    ASSERT_TRUE(journal.Open(Path(), {std::chrono::milliseconds(200), false}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would take none until its first
    // statement and the journal could still write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const AttemptRecord record = FullRecord("station-1");
    const Outcome refused = journal.Begin(Running(record));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Reason().find("locked for more than 200 ms"), std::string::npos) << refused.Reason();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Also shows that the refused Begin left nothing behind, since an id already stored would be
    // refused.
    EXPECT_TRUE(journal.Begin(Running(record))) << "the same attempt is recorded once the lock is gone";
}

TEST_F(JournalTest, HostileTextInEveryFieldComesBackExactly) {
    Journal journal;
    ASSERT_TRUE(journal.Open(Path()));
    int serial = 0;
    for (const std::string& hostile : test::HostileTexts()) {
        // The text serves as station name too, and the rising serial gives each round a record of
        // its own.
        AttemptRecord record = FullRecord(hostile, ++serial);
        // The list holds pointers, so the loop writes into the record's own fields; a list of
        // strings would only change copies.
        for (std::string* text :
             {&record.Product, &record.Port, &record.Device, &record.ById, &record.UsbIdentity,
              &record.ImageName, &record.ImageSha256, &record.Cause, &record.CauseText})
            *text = hostile;
        record.Operator = record.UnitId = record.Release = hostile;
        ASSERT_TRUE(journal.Begin(Running(record)));
        ASSERT_TRUE(journal.Finish(record));
        std::optional<AttemptRecord> stored;
        ASSERT_TRUE(journal.Find(record.AttemptId, stored));
        EXPECT_EQ(stored, record);
    }
    JournalCounts counts;
    ASSERT_TRUE(journal.Counts(counts));
    EXPECT_EQ(counts.Backlog, test::HostileTexts().size());
}

TEST_F(JournalTest, RefusesRecordsItCouldNotUpload) {
    Journal journal;
    ASSERT_TRUE(journal.Open(Path()));
    AttemptRecord record = Running(FullRecord("station-1"));
    // The byte 0xff never occurs in valid UTF-8. The escape ends at the dot because that is no hex
    // digit; a letter from a to f there would be read as part of it.
    record.ImageName = "K15hostfrimwareV\xff.bin";
    const Outcome refused = journal.Begin(record);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Reason().find("image file name is not valid UTF-8"), std::string::npos)
        << refused.Reason();
}

using test::SmallFileSystem;

TEST_F(JournalTest, FullDiskRefusesNewUnitsAndLaterRecordsTheEnd) {
    SmallFileSystem disk(Folder.Path() + "/small");
    if (!disk.Mounted)
        GTEST_SKIP() << "mounting a small tmpfs needs root (and CAP_SYS_ADMIN); not tested here";
    const std::string path = Folder.Path() + "/small/journal.sqlite3";
    Journal journal;
    ASSERT_TRUE(journal.Open(path));
    const AttemptRecord first = FullRecord("station-1", 1);
    ASSERT_TRUE(journal.Begin(Running(first)));

    // The first attempt was begun while there was room. Fill returns the path of the file that
    // takes up the rest, and removing that file later frees the space again.
    const std::string filler = disk.Fill();
    // A record big enough to need new pages whatever is still free.
    AttemptRecord second = Running(FullRecord("station-1", 2));
    second.CauseText = std::string(64 * 1024, 'c');
    const Outcome refused = journal.Begin(second);
    ASSERT_FALSE(refused) << "a unit must not start without its record";
    EXPECT_NE(refused.Reason().find("disk is full"), std::string::npos) << refused.Reason();

    AttemptRecord firstEnded = first;
    // The end of the running attempt is made 64 KiB long as well, so that Finish needs new space
    // and cannot succeed by rewriting pages it already has.
    firstEnded.CauseText = std::string(64 * 1024, 'e');
    EXPECT_FALSE(journal.Finish(firstEnded));
    std::remove(filler.c_str());
    // The refused Finish must leave the attempt and the open journal usable, so that the same call
    // works without reopening.
    ASSERT_TRUE(journal.Finish(firstEnded)) << "the running unit is recorded once there is room";
    journal.Close();

    // Read back through a second Journal, so the record must have come from the file and not from
    // the first object's memory.
    Journal reopened;
    ASSERT_TRUE(reopened.Open(path));
    std::optional<AttemptRecord> stored;
    ASSERT_TRUE(reopened.Find(first.AttemptId, stored));
    EXPECT_EQ(stored, firstEnded);
}

TEST_F(JournalTest, ReadOnlyJournalIsAClearFailure) {
    // Mounting is not required here, unlike in the full disk test: without it the folder is an
    // ordinary one, and file permissions stop the writing instead.
    SmallFileSystem disk(Folder.Path() + "/small");
    const std::string path = Folder.Path() + "/small/journal.sqlite3";
    const AttemptRecord record = FullRecord("station-1");
    {
        Journal journal;
        ASSERT_TRUE(journal.Open(path));
        ASSERT_TRUE(journal.Finish(record));
    }
    // As root only a read-only file system stops a write; a mounted one
    // cannot turn read-only under an open file, so it does between runs.
    if (disk.Mounted) {
        ASSERT_TRUE(disk.SetReadOnly(true));
    } else {
        ::chmod(path.c_str(), 0444);
        ::chmod((Folder.Path() + "/small").c_str(), 0555);
    }
    // Opening one that cannot be written fails at once, with the reason.
    Journal journal;
    // The outcome is only kept here and checked after write access is restored, so a failed
    // assertion cannot leave a folder that is hard to remove.
    const Outcome refused = journal.Open(path);
    ::chmod((Folder.Path() + "/small").c_str(), 0755);
    if (disk.Mounted) disk.SetReadOnly(false);
    ASSERT_FALSE(refused) << "a station that cannot record starts no unit";
    EXPECT_NE(refused.Reason().find(path), std::string::npos) << refused.Reason();
    // The wording depends on what blocked the write: the system says "Read-only file system" for a
    // read-only mount and "Permission denied" for the file modes.
    EXPECT_TRUE(refused.Reason().find("Read-only") != std::string::npos ||
                refused.Reason().find("read-only") != std::string::npos ||
                refused.Reason().find("Permission denied") != std::string::npos)
        << refused.Reason();
}

// A journal an earlier Pellor wrote (layout 1, no release_from_cache) is
// brought up to date by the first station that opens it, its attempts kept;
// a reader alone leaves it and says why.
TEST_F(JournalTest, AnEarlierLayoutIsBroughtUpToDateByAStation) {
    AttemptRecord record = FullRecord("station-1");
    WrittenByAnEarlierPellor(record,
                             "ALTER TABLE attempts DROP COLUMN release_from_cache; PRAGMA user_version = 1;");

    JournalOptions readOnly;
    readOnly.ReadOnly = true;
    Journal reader;
    // A reader may not change the file, so it cannot add the column. Layouts 2 and 3, tested
    // below, are opened by a reader without complaint.
    const Outcome refused = reader.Open(Path(), readOnly);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Reason().find("an earlier Pellor wrote it"), std::string::npos) << refused.Reason();

    Journal station;
    ASSERT_TRUE(station.Open(Path()));
    std::optional<AttemptRecord> stored;
    ASSERT_TRUE(station.Find(record.AttemptId, stored));
    // The dropped column took its value with it, so the upgraded attempt reads false, and the
    // expected record is adjusted to match.
    record.ReleaseFromCache = false;
    EXPECT_EQ(stored, record);
    AttemptRecord cached = FullRecord("station-1", 1);
    // Guards the check that follows: with false here, a new column that was never written would
    // still compare equal.
    ASSERT_TRUE(cached.ReleaseFromCache);
    ASSERT_TRUE(station.Finish(cached));
    ASSERT_TRUE(station.Find(cached.AttemptId, stored));
    EXPECT_EQ(stored, cached);
}

// A journal of the layout before set-aside records is read as it is, and
// brought up to date by a station, its attempts kept.
TEST_F(JournalTest, AJournalWithoutSetAsideRecordsStillOpens) {
    const AttemptRecord record = FullRecord("station-1");
    WrittenByAnEarlierPellor(record, "ALTER TABLE attempts DROP COLUMN set_aside; PRAGMA user_version = 2;");

    JournalOptions readOnly;
    readOnly.ReadOnly = true;
    {
        Journal reader;
        ASSERT_TRUE(reader.Open(Path(), readOnly));
        JournalCounts counts;
        ASSERT_TRUE(reader.Counts(counts));
        EXPECT_EQ(counts.Backlog, 1u);
        // The column is not in this layout, so a reader must report none set aside instead of
        // failing on the query.
        EXPECT_EQ(counts.SetAside, 0u);
        std::vector<Journal::SetAsideAttempt> setAside;
        EXPECT_TRUE(reader.SetAsideAttempts(10, setAside));
        EXPECT_TRUE(setAside.empty());
    }
    Journal station;
    ASSERT_TRUE(station.Open(Path()));
    // Needs the column the upgrade has just added. Setting the attempt aside moves it from one
    // count to the other: the backlog goes from 1 to 0 and set aside from 0 to 1.
    ASSERT_TRUE(station.SetAside(record.AttemptId, "refused"));
    JournalCounts counts;
    ASSERT_TRUE(station.Counts(counts));
    EXPECT_EQ(counts.Backlog, 0u);
    EXPECT_EQ(counts.SetAside, 1u);
}

// A journal deleted or replaced under a running station: noticed, no new
// attempt starts into a file nobody will read, the running one still ends in
// the file the station opened, and what it holds can be copied out whole.
TEST_F(JournalTest, AJournalDeletedOrReplacedUnderAStationIsNoticed) {
    // Each round has its own file name, so the second does not meet files left by the first.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        const std::string path = Folder.Path() + (replaced ? "/replaced.sqlite3" : "/deleted.sqlite3");
        Journal journal;
        ASSERT_TRUE(journal.Open(path));
        const AttemptRecord first = FullRecord("station-1", 1);
        ASSERT_TRUE(journal.Begin(Running(first)));
        EXPECT_FALSE(journal.Displaced());

        // This removes only the name. The open connection still reaches the file's contents, which
        // is why copying and finishing can work afterwards.
        ASSERT_EQ(std::remove(path.c_str()), 0);
        const std::optional<std::string> displaced = journal.Displaced();
        ASSERT_TRUE(displaced);
        EXPECT_NE(displaced->find("deleted"), std::string::npos) << *displaced;
        // Copied out as soon as it is noticed: a journal made anew at the
        // path shares SQLite's side files, and the open one may not read.
        const std::string kept = path + ".kept";
        ASSERT_TRUE(journal.CopyTo(kept));
        if (replaced) {
            Journal other;
            ASSERT_TRUE(other.Open(path));
            const std::optional<std::string> replacedBy = journal.Displaced();
            ASSERT_TRUE(replacedBy);
            EXPECT_NE(replacedBy->find("replaced"), std::string::npos) << *replacedBy;
        }
        const Outcome refused = journal.Begin(Running(FullRecord("station-1", 2)));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.Reason().find(path), std::string::npos) << refused.Reason();
        // Left out when replaced, because the new journal at the path now shares the side files
        // with the open one.
        if (!replaced) {
            const Outcome finished = journal.Finish(first);
            ASSERT_TRUE(finished) << finished.Reason();
            // The copy from before is still there, so CopyTo has to replace an existing target,
            // and the new copy must hold the finished attempt.
            ASSERT_TRUE(journal.CopyTo(kept));
        }

        Journal copy;
        JournalOptions readOnly;
        readOnly.ReadOnly = true;
        ASSERT_TRUE(copy.Open(kept, readOnly));
        std::optional<AttemptRecord> found;
        ASSERT_TRUE(copy.Find(first.AttemptId, found));
        // The replaced round copied the journal while the attempt was running and never finished
        // it; the deleted round copied it again after Finish.
        EXPECT_EQ(found, replaced ? Running(first) : first);
    }
}

// Pruning removes only what the line's store has, ended before the cut:
// never an attempt waiting, set aside, running, or finished again since.
TEST_F(JournalTest, PruningRemovesOnlyUploadedAttemptsEndedBeforeTheCut) {
    using namespace std::chrono;
    const UtcMoment cut = UtcNow() - days(400);
    struct Case {
        const char* Name;
        microseconds EndedBeforeCut;  // negative: after the cut
        bool Uploaded;
        bool SetAside;
        bool Running;
        bool FinishedAgain;
        bool Removed;
    };
    const std::vector<Case> cases = {
        {"uploaded, ended long before", days(100), true, false, false, false, true},
        {"uploaded, ended just before", microseconds(1), true, false, false, false, true},
        {"uploaded, ended at the cut", microseconds(0), true, false, false, false, false},
        {"uploaded, ended after", -days(1), true, false, false, false, false},
        {"waiting, ended long before", days(100), false, false, false, false, false},
        {"set aside, ended long before", days(100), false, true, false, false, false},
        {"running, begun long before", days(100), false, false, true, false, false},
        {"uploaded, then finished again", days(100), true, false, false, true, false},
    };
    Journal journal;
    ASSERT_TRUE(journal.Open(Path()));
    std::vector<AttemptRecord> records;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        AttemptRecord record = FullRecord("station-1", static_cast<int>(i));
        // Subtracting places the end around the cut: 1 microsecond gives an end just before it,
        // which is removed; 0 gives the cut itself, which is kept; minus one day gives a day after
        // it. The limit is therefore strict.
        record.Ended = cut - c.EndedBeforeCut;
        record.Started = *record.Ended - seconds(80);
        if (c.Running) {
            // Running() drops the end just set, so this attempt has only an old start, and that
            // alone must not make it prunable.
            ASSERT_TRUE(journal.Begin(Running(record)));
        } else {
            ASSERT_TRUE(journal.Finish(record));
            if (c.Uploaded) {
                ASSERT_TRUE(journal.MarkUploaded({record.AttemptId}));
            }
            if (c.SetAside) {
                ASSERT_TRUE(journal.SetAside(record.AttemptId, "refused"));
            }
            if (c.FinishedAgain) {
                // Finishing an uploaded attempt again makes it one that still has to be uploaded,
                // so its old end no longer allows removal.
                ASSERT_TRUE(journal.Finish(record));
            }
        }
        // Kept in the order of the cases, so one index finds both the attempt and its expected
        // fate.
        records.push_back(record);
    }
    uint64_t removed = 0;
    ASSERT_TRUE(journal.Prune(cut, removed));
    EXPECT_EQ(removed, 2u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        std::optional<AttemptRecord> found;
        ASSERT_TRUE(journal.Find(records[i].AttemptId, found));
        EXPECT_EQ(found.has_value(), !cases[i].Removed);
    }
    std::optional<Journal::Pruning> last;
    ASSERT_TRUE(journal.LastPruning(last));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Attempts, 2u);
    // Exact equality requires the cut to be stored at the full precision of UtcMoment.
    EXPECT_EQ(last->EndedBefore, cut);

    // Nothing more due: nothing removed, the last pruning still the one that removed.
    ASSERT_TRUE(journal.Prune(cut, removed));
    // The variable still holds 2 from the first call, so Prune must write 0 even when it finds
    // nothing.
    EXPECT_EQ(removed, 0u);
    std::optional<Journal::Pruning> again;
    ASSERT_TRUE(journal.LastPruning(again));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->When, last->When);
    EXPECT_EQ(again->Attempts, 2u);
}

// A large share pruned gives the file's space back; the journal then reads
// and records as before, also after it is opened again.
TEST_F(JournalTest, PruningALargeShareShrinksTheFile) {
    using namespace std::chrono;
    const UtcMoment cut = UtcNow() - days(400);
    std::vector<std::string> old;
    // Finished later but never marked uploaded, so it must survive the pruning whatever its dates.
    AttemptRecord kept = FullRecord("station-1", 5000);
    {
        Journal journal;
        ASSERT_TRUE(journal.Open(Path()));
        for (int serial = 0; serial < 300; ++serial) {
            AttemptRecord record = FullRecord("station-1", serial);
            // 300 texts of 8000 bytes come to about 2.4 MB, so nearly the whole file belongs to
            // attempts that will be removed.
            record.CauseText = std::string(8000, 'x');
            // The added microseconds give each attempt its own start, while every end stays almost
            // ten days before the cut.
            record.Started = cut - days(10) + microseconds(serial);
            record.Ended = record.Started + seconds(80);
            ASSERT_TRUE(journal.Finish(record));
            old.push_back(record.AttemptId);
        }
        ASSERT_TRUE(journal.MarkUploaded(old));
        ASSERT_TRUE(journal.Finish(kept));
    }
    // Measured after the block above has closed the journal: when its last connection closes,
    // SQLite normally moves a write-ahead log into the main file, so this size counts everything
    // written.
    const auto before = std::filesystem::file_size(Path());
    Journal journal;
    ASSERT_TRUE(journal.Open(Path()));
    uint64_t removed = 0;
    ASSERT_TRUE(journal.Prune(cut, removed));
    EXPECT_EQ(removed, old.size());
    const auto after = std::filesystem::file_size(Path());
    EXPECT_LT(after * 10, before) << before << " bytes before, " << after << " after";
    struct stat wal {};
    // A small main file proves little if the data merely moved into the log beside it, so the log
    // is bounded too. When there is no such file, there is nothing to count.
    if (::stat((Path() + "-wal").c_str(), &wal) == 0) {
        EXPECT_LT(static_cast<uint64_t>(wal.st_size), before / 10);
    }
    std::optional<AttemptRecord> found;
    ASSERT_TRUE(journal.Find(kept.AttemptId, found));
    EXPECT_EQ(found, kept);
    ASSERT_TRUE(journal.Finish(FullRecord("station-1", 5001)));
    journal.Close();
    Journal reopened;
    ASSERT_TRUE(reopened.Open(Path()));
    JournalCounts counts;
    ASSERT_TRUE(reopened.Counts(counts));
    // The kept attempt and number 5001, both finished and neither uploaded.
    EXPECT_EQ(counts.Backlog, 2u);
}

// A journal of the layout before pruning reads as never pruned, and a
// station brings it up to date, so that it can be pruned.
TEST_F(JournalTest, AJournalFromBeforePruningIsBroughtUpToDate) {
    using namespace std::chrono;
    AttemptRecord record = FullRecord("station-1");
    // Started 500 days ago and ended 80 seconds later, about 100 days before the cut used at the
    // end.
    record.Started = UtcNow() - days(500);
    record.Ended = record.Started + seconds(80);
    WrittenByAnEarlierPellor(record,
                             "DROP INDEX attempts_prunable; DROP TABLE prunings; PRAGMA user_version = 3;");
    JournalOptions readOnly;
    readOnly.ReadOnly = true;
    {
        Journal reader;
        ASSERT_TRUE(reader.Open(Path(), readOnly));
        std::optional<Journal::Pruning> last;
        ASSERT_TRUE(reader.LastPruning(last));
        EXPECT_FALSE(last);
        uint64_t removed = 0;
        // The cut is now, so the attempt's age cannot be the reason for the refusal; a read-only
        // journal removes nothing.
        EXPECT_FALSE(reader.Prune(UtcNow(), removed));
    }
    Journal station;
    ASSERT_TRUE(station.Open(Path()));
    // The helper only finished the attempt, and one still waiting for upload would be kept, so it
    // has to be marked first.
    ASSERT_TRUE(station.MarkUploaded({record.AttemptId}));
    uint64_t removed = 0;
    ASSERT_TRUE(station.Prune(UtcNow() - days(400), removed));
    EXPECT_EQ(removed, 1u);
    std::optional<Journal::Pruning> last;
    ASSERT_TRUE(station.LastPruning(last));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Attempts, 1u);
}

}  // namespace
}  // namespace pellor::records
