// pellor-flash's live rows in the line's database while its units run,
// against paced units on pseudo-terminals and a throwaway cluster: what the
// view reads and hears, a clean stop and a killed station, and a database
// that goes away mid-run.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "flash_fixture.h"
#include "flash_process.h"
#include "line_fixture.h"
#include "live_listener.h"

namespace pellor::test {
namespace {

constexpr char Product[] = "K25 MainBoard";
constexpr char Key[] = "station-1\tCOM1";

bool ProgressLine(const std::string& line) {
    return line.find("\"event\":\"progress\"") != std::string::npos;
}

class FlashLiveTest : public LineTest, protected BenchParts {
protected:
    std::vector<std::string> Args(const std::string& file, std::vector<std::string> ports) const {
        std::vector<std::string> args = {"--product", Product,     "--yes",    "--json",
                                         "--station", "station-1", "--report", Station()};
        args.insert(args.end(), ports.begin(), ports.end());
        args.push_back(file);
        return args;
    }
    std::string Live(const std::string& what, const std::string& where = "true") const {
        return Cluster
            ->QueryValue("SELECT " + what + " FROM live_units WHERE station = 'station-1' AND " + where,
                         Database)
            .value_or("");
    }
    std::string LiveRows() const { return Live("count(*)"); }
};

// The unit's row appears, its blocks move, every change is announced with
// the row's key, about once a second at most apart from new steps, and the
// row is gone once the unit has ended.
TEST_F(FlashLiveTest, AUnitsRowFollowsItAndGoesWhenItEnds) {
    const std::string file = ImageFile(60000);  // 235 blocks, about 6 s at 115200 baud
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    LiveListener listener(Viewer());
    ASSERT_EQ(listener.Problem(), "");

    std::vector<std::string> args = Args(file, {"--port", "COM1", "--unit-id", "SN-live-1"});
    FlashProcess station(args, Environment());
    std::vector<std::string> states;
    std::vector<long> blocks;
    std::string identity;
    std::optional<int> status;
    for (const auto began = std::chrono::steady_clock::now();
         !status && std::chrono::steady_clock::now() - began < 2 * Patience;) {
        status = station.WaitForExit(std::chrono::milliseconds(100));
        const std::string row = Live("state || ' ' || blocks_done", "port = 'COM1'");
        if (row.empty()) continue;
        const std::string state = row.substr(0, row.find(' '));
        if (states.empty() || states.back() != state) states.push_back(state);
        if (state != "downloading") continue;
        blocks.push_back(std::stol(row.substr(row.find(' ') + 1)));
        if (identity.empty())
            identity = Live("unit_id || ' ' || product || ' ' || blocks_total || ' ' || (release IS NULL)",
                            "port = 'COM1'");
    }
    ASSERT_EQ(status, 0) << station.Out() << station.Err();
    EXPECT_EQ(ReadWholeFile(Received(1)), Image);
    EXPECT_EQ(LiveRows(), "0") << "the ended unit's row stays";

    EXPECT_EQ(identity, "SN-live-1 K25 MainBoard 235 true");
    EXPECT_NE(std::find(states.begin(), states.end(), "downloading"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "upgrading"), states.end());
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
    EXPECT_GE(std::set<long>(blocks.begin(), blocks.end()).size(), 3u) << "the blocks did not move";

    const std::vector<LiveListener::Heard> heard = listener.HeardFor(Key);
    ASSERT_GE(heard.size(), 4u);
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(heard.back().At - heard.front().At);
    // One a second at most, besides the first row, the three later steps and the end.
    EXPECT_LE(heard.size(), static_cast<size_t>(span.count()) + 6) << "over " << span.count() << " s";
}

// A station stopped with Ctrl-C removes its rows; one that is killed leaves
// them (the view shows them as silent), and its next run removes them once
// they are stale.
TEST_F(FlashLiveTest, ACleanStopRemovesTheRowsAKilledStationLeavesThem) {
    const std::string file = ImageFile(200000);  // about 20 s: still running when stopped
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    const std::vector<std::string> args = Args(file, {"--watch", "--all"});
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        FlashProcess station(args, Environment());
        ASSERT_TRUE(station.WaitForLine(ProgressLine, Patience)) << station.Out() << station.Err();
        ASSERT_TRUE(WaitUntil([&] { return Live("state", "port = 'COM1'") == "downloading"; }));
        station.Signal(signal);
        EXPECT_EQ(station.WaitForExit(Patience), signal == SIGINT ? 130 : 128 + SIGKILL);
        EXPECT_EQ(LiveRows(), signal == SIGINT ? "0" : "1");
    }

    TempFolder noPorts;
    FlashProcess again(args, EmptyBenchEnvironment(noPorts));
    ASSERT_TRUE(again.WaitForLine(WatchingLine, Patience));
    // Once untouched for three heartbeats (12 s), with room for a loaded machine.
    EXPECT_TRUE(WaitUntil([&] { return LiveRows() == "0"; }, 2 * Patience))
        << "the killed run's row outlives the next start";
    again.Signal(SIGINT);
    EXPECT_EQ(again.WaitForExit(Patience), 130);
}

// The database stopped while two units download: they finish as they would
// have, and their rows are written again once it is back.
TEST_F(FlashLiveTest, UnitsGoOnWhileTheDatabaseIsAwayAndTheirRowsComeBack) {
    const std::string file = ImageFile(100000);  // about 10 s, then the upgrade's 5 s
    auto first = Antenna(1, {});
    auto second = Antenna(2, {});
    ASSERT_TRUE(first->Started() && second->Started());
    FlashProcess station(Args(file, {"--port", "COM1", "--port", "COM2"}), Environment());
    ASSERT_TRUE(station.WaitForLine(ProgressLine, Patience)) << station.Out() << station.Err();
    ASSERT_TRUE(WaitUntil([&] { return LiveRows() == "2"; }));

    ASSERT_TRUE(Cluster->Stop());
    EXPECT_FALSE(station.WaitForExit(std::chrono::milliseconds(1500)));
    ASSERT_TRUE(Cluster->Start());
    bool cameBack = false;
    std::optional<int> status;
    for (const auto began = std::chrono::steady_clock::now();
         !status && std::chrono::steady_clock::now() - began < 2 * Patience;) {
        status = station.WaitForExit(std::chrono::milliseconds(100));
        cameBack = cameBack || Live("count(*)", "updated_at > pg_postmaster_start_time()") == "2";
    }
    // Within the units' own timeout: the database's absence cost them nothing.
    ASSERT_EQ(status, 0) << station.Out() << station.Err();
    EXPECT_TRUE(cameBack) << "the rows were not written again once the database was back";
    EXPECT_EQ(ReadWholeFile(Received(1)), Image);
    EXPECT_EQ(ReadWholeFile(Received(2)), Image);
    EXPECT_EQ(LiveRows(), "0");
}

}  // namespace
}  // namespace pellor::test
