// The station's live rows against a real PostgreSQL: how often a unit's row
// is written, the station's rows at start and stop, two programs on one
// login, what one station may do to another's, and a database that hangs or
// goes away.
#include <chrono>
#include <cstdio>
#include <thread>

#include "line_fixture.h"
#include "live_listener.h"
#include "live_publisher.h"
#include "live_sql.h"
#include "test_files.h"

namespace pellor::records {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char Key[] = "station-1\tCOM1";

class LivePublisherTest : public test::LineTest {
protected:
    static std::shared_ptr<const LiveIdentity> Unit(const std::string& port, int serial = 1) {
        auto identity = std::make_shared<LiveIdentity>();
        identity->Port = port;
        char id[40];
        std::snprintf(id, sizeof id, "0190a1b2-c3d4-7e5f-8a9b-%012d", serial);
        identity->AttemptId = id;
        identity->UnitId = "SN-" + std::to_string(serial);
        identity->Product = "K15";
        identity->Release = "K15@1.23";
        identity->Started = UtcNow();
        return identity;
    }
    static LiveProgress Step(LiveState state, uint64_t done = 0) {
        LiveProgress progress;
        progress.State = state;
        progress.StateSince = UtcNow();
        progress.BlocksDone = done;
        progress.BlocksTotal = 1000;
        return progress;
    }
    // What the owner sees of station-1's row on port, or nothing.
    std::string Row(const std::string& column, const std::string& port = "COM1",
                    const std::string& station = "station-1") const {
        return Cluster
            ->QueryValue("SELECT " + column + " FROM live_units WHERE station = '" + station +
                             "' AND port = '" + port + "'",
                         Database)
            .value_or("");
    }
    std::string StationRows(const std::string& station = "station-1") const {
        return Cluster
            ->QueryValue("SELECT count(*) FROM live_units WHERE station = '" + station + "'", Database)
            .value_or("");
    }
    // A row as the station's login would have left it, had it been killed.
    std::string Leftover(const std::string& station, const std::string& port) const {
        return test::RunSql(Station(station),
                            "INSERT INTO live_units (station, port, attempt_id, product, state, state_since, "
                            "started_at) VALUES (session_user, '" +
                                port + "', gen_random_uuid(), 'K15', 'downloading', now(), now())")
            .Error;
    }
    // The row untouched for an hour, as a dead run leaves it: as the owner,
    // with the trigger that stamps each write held off.
    std::string Age(const std::string& station, const std::string& port) const {
        return Cluster->Execute(
            "SET session_replication_role = replica; UPDATE live_units SET updated_at = "
            "now() - interval '1 hour' WHERE station = '" +
                station + "' AND port = '" + port + "'",
            Database);
    }
};

// Many hand-overs in one step come out about once a second, the latest
// winning; each new step is written at once; a unit that stands still is
// written again within the heartbeat; its end removes the row.
TEST_F(LivePublisherTest, WritesAUnitAtMostOnceASecondAndEachNewStepAtOnce) {
    test::LiveListener listener(Viewer());
    ASSERT_EQ(listener.Problem(), "");
    // A heartbeat well apart from the one-second rule, to tell them apart.
    LivePublisherOptions options;
    options.Heartbeat = 6s;
    LivePublisher publisher(Station(), options);
    publisher.Start();
    const auto unit = Unit("COM1");

    // Progress after a quiet while is written within the second, not at
    // the next heartbeat.
    LiveProgress progress = Step(LiveState::Downloading);
    publisher.Update(unit, progress);
    ASSERT_TRUE(test::WaitUntil([&] { return Row("state") == "downloading"; }, 3s));
    std::this_thread::sleep_for(1200ms);
    progress.BlocksDone = 1;
    publisher.Update(unit, progress);
    EXPECT_TRUE(test::WaitUntil([&] { return Row("blocks_done") == "1"; }, 2500ms));
    const size_t quiet = listener.HeardFor(Key).size();

    for (const auto began = Clock::now(); Clock::now() - began < 3500ms;) {
        ++progress.BlocksDone;
        publisher.Update(unit, progress);
        std::this_thread::sleep_for(2ms);
    }
    const std::string last = std::to_string(progress.BlocksDone);
    ASSERT_TRUE(test::WaitUntil([&] { return Row("blocks_done") == last; }, 3s)) << "the latest value wins";
    std::vector<test::LiveListener::Heard> heard = listener.HeardFor(Key);
    heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(quiet));
    EXPECT_GE(heard.size(), 3u);
    EXPECT_LE(heard.size(), 5u) << "over a thousand hand-overs in 3.5 s";
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_GE(heard[i].At - heard[i - 1].At, 700ms) << "write " << i;
    EXPECT_EQ(Row("state"), "downloading");
    EXPECT_EQ(Row("unit_id || ' ' || product || ' ' || release || ' ' || blocks_total"),
              "SN-1 K15 K15@1.23 1000");

    // Quicker than the one-second rule would allow: every step is heard.
    const size_t before = listener.HeardFor(Key).size();
    for (const LiveState state : {LiveState::Confirming, LiveState::Upgrading, LiveState::Verifying}) {
        publisher.Update(unit, Step(state, 1000));
        std::this_thread::sleep_for(400ms);
    }
    ASSERT_TRUE(test::WaitUntil([&] { return Row("state") == "verifying"; }, 3s));
    EXPECT_EQ(listener.HeardFor(Key).size(), before + 3);

    // Nothing new: the heartbeat writes the row again all the same.
    const std::string updated = Row("updated_at");
    EXPECT_TRUE(listener.WaitFor(Key, before + 4, 10s));
    EXPECT_NE(Row("updated_at"), updated);

    publisher.End("COM1", "not-this-attempt");
    publisher.End("COM1", unit->AttemptId);
    EXPECT_TRUE(test::WaitUntil([&] { return StationRows() == "0"; }, 3s));
    EXPECT_TRUE(publisher.Status().Problem.empty()) << publisher.Status().Problem;
}

// Rows of the station's earlier run go at start, all of its rows at a clean
// stop, and another station's are never touched.
TEST_F(LivePublisherTest, LeftoversGoAtStartAndEveryRowAtStop) {
    ASSERT_EQ(Leftover("station-1", "COM9"), "");
    ASSERT_EQ(Leftover("station-2", "COM9"), "");
    for (const char* station : {"station-1", "station-2"}) ASSERT_EQ(Age(station, "COM9"), "");
    LivePublisher publisher(Station());
    publisher.Start();
    EXPECT_TRUE(test::WaitUntil([&] { return Row("port", "COM9").empty(); }, 5s)) << "the leftover stays";
    publisher.Update(Unit("COM1", 1), Step(LiveState::Connecting));
    publisher.Update(Unit("COM2", 2), Step(LiveState::Downloading, 3));
    ASSERT_TRUE(test::WaitUntil([&] { return StationRows() == "2"; }, 5s));
    // A new attempt on a port takes its row over.
    publisher.Update(Unit("COM2", 3), Step(LiveState::Connecting));
    ASSERT_TRUE(test::WaitUntil([&] { return Row("unit_id", "COM2") == "SN-3"; }, 5s));

    publisher.Stop();
    EXPECT_EQ(StationRows(), "0");
    EXPECT_EQ(StationRows("station-2"), "1");
}

// The window and pellor-flash, or two pellor-flash runs, on one login: one
// starting or stopping leaves the other's rows alone.
TEST_F(LivePublisherTest, TwoProgramsOnOneLoginKeepEachOthersRows) {
    // No heartbeat in the test's time: a row removed would stay away.
    LivePublisherOptions options;
    options.Heartbeat = 60s;
    LivePublisher first(Station(), options);
    first.Start();
    first.Update(Unit("COM1", 1), Step(LiveState::Downloading, 7));
    ASSERT_TRUE(test::WaitUntil([&] { return Row("blocks_done") == "7"; }, 5s));

    LivePublisher second(Station(), options);
    second.Start();
    second.Update(Unit("COM2", 2), Step(LiveState::Connecting));
    ASSERT_TRUE(test::WaitUntil([&] { return Row("state", "COM2") == "connecting"; }, 5s));
    EXPECT_EQ(Row("blocks_done"), "7") << "the second's start removed the first's row";
    second.Stop();
    EXPECT_EQ(Row("port", "COM2"), "");
    EXPECT_EQ(Row("blocks_done"), "7") << "the second's stop removed the first's row";
    first.Stop();
    EXPECT_EQ(StationRows(), "0");
}

// A run killed just before the start, or while this one goes on: its rows
// go once untouched for three heartbeats, even with no unit running; this
// one's own stay.
TEST_F(LivePublisherTest, ADeadRunsRowsGoOnceStale) {
    LivePublisherOptions options;
    options.Heartbeat = 500ms;
    ASSERT_EQ(Leftover("station-1", "COM8"), "");
    LivePublisher publisher(Station(), options);
    publisher.Start();
    EXPECT_TRUE(test::WaitUntil([&] { return Row("port", "COM8").empty(); }, 6s))
        << "killed before the start";
    publisher.Update(Unit("COM1"), Step(LiveState::Downloading, 1));
    ASSERT_TRUE(test::WaitUntil([&] { return Row("blocks_done") == "1"; }, 5s));
    ASSERT_EQ(Leftover("station-1", "COM9"), "");
    EXPECT_TRUE(test::WaitUntil([&] { return Row("port", "COM9").empty(); }, 6s)) << "killed meanwhile";
    EXPECT_EQ(Row("blocks_done"), "1");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Row("blocks_done"), "1") << "the publisher's own row went as stale";
    EXPECT_TRUE(publisher.Status().Problem.empty()) << publisher.Status().Problem;
}

TEST_F(LivePublisherTest, OneStationCanNeitherSeeNorTouchAnothersRows) {
    LivePublisher publisher(Station());
    publisher.Start();
    publisher.Update(Unit("COM1"), Step(LiveState::Downloading, 5));
    ASSERT_TRUE(test::WaitUntil([&] { return Row("blocks_done") == "5"; }, 5s));

    const std::string other = Station("station-2");
    EXPECT_EQ(test::RunSql(other, "SELECT count(*) FROM live_units").Value, "0");
    for (const char* sql : {"UPDATE live_units SET blocks_done = 999", "DELETE FROM live_units",
                            "UPDATE live_units SET station = session_user"}) {
        SCOPED_TRACE(sql);
        const test::SqlRun run = test::RunSql(other, sql);
        EXPECT_TRUE(!run.Error.empty() || run.Rows == 0) << run.Rows;
    }
    EXPECT_NE(test::RunSql(other,
                           "INSERT INTO live_units (station, port, attempt_id, product, state, state_since, "
                           "started_at) VALUES ('station-1', 'COM2', gen_random_uuid(), 'K15', 'connecting', "
                           "now(), now())")
                  .Error,
              "")
        << "a row in another station's name";
    // The view reads every station's rows and changes none.
    EXPECT_EQ(test::RunSql(Viewer(), "SELECT count(*) FROM live_units").Value, "1");
    EXPECT_NE(test::RunSql(Viewer(), "DELETE FROM live_units").Error, "");
    EXPECT_EQ(Row("blocks_done"), "5");
    EXPECT_EQ(StationRows(), "1");
}

// The database away: hand-overs go on, the latest state is written once it
// is back. The database hanging: Stop still ends within its bound.
TEST_F(LivePublisherTest, ADatabaseAwayOrHangingHoldsNothingUp) {
    ASSERT_TRUE(Cluster->Stop());
    LivePublisher publisher(Station());
    publisher.Start();
    const auto unit = Unit("COM1");
    publisher.Update(unit, Step(LiveState::Connecting));
    ASSERT_TRUE(test::WaitUntil([&] { return !publisher.Status().Problem.empty(); }));
    EXPECT_EQ(publisher.Status().Problem.find(StationPassword), std::string::npos);
    for (uint64_t block = 1; block <= 42; ++block)
        publisher.Update(unit, Step(LiveState::Downloading, block));
    ASSERT_TRUE(Cluster->Start());
    EXPECT_TRUE(test::WaitUntil([&] { return Row("blocks_done") == "42"; }));
    EXPECT_TRUE(test::WaitUntil([&] { return publisher.Status().Problem.empty(); }));

    Cluster->Freeze();
    publisher.Update(unit, Step(LiveState::Confirming, 1000));
    std::this_thread::sleep_for(300ms);  // the write is under way, and hangs
    const auto stopping = Clock::now();
    publisher.Stop();
    const auto took = Clock::now() - stopping;
    Cluster->Thaw();
    EXPECT_LT(took, 6s) << "a hanging database held the station's exit";
}

}  // namespace
}  // namespace pellor::records
