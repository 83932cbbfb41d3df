// The update session as a program without a window runs it: on the headless
// host, driven through the benchmark's stand-in, against pellor-antenna on a
// real pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "headless_host.h"
#include "stand_in_host.h"
#include "test_support.h"

namespace pellor::test {
namespace {

constexpr int32_t AntennaPort = 11;

TEST(HeadlessHost, RunsPostedWorkInOrderAndTicksOnItsOwnThread) {
    HeadlessHost host;
    std::vector<int> order;
    std::atomic<int> ticks{0};
    std::thread::id tickThread;
    host.SetTimerHandler([&](TimerId id) {
        if (id == TimerId::Upgrade && ++ticks == 3) host.StopTimer(TimerId::Upgrade);
        tickThread = std::this_thread::get_id();
    });
    for (int i = 0; i < 5; ++i) host.Post([&order, i] { order.push_back(i); });
    host.Call([&] { host.StartTimer(TimerId::Upgrade, 5ms); });
    ASSERT_TRUE(WaitUntil([&] { return ticks.load() >= 3; }));
    std::this_thread::sleep_for(30ms);  // a stopped timer ticks no more
    bool onHost = false;
    host.Call([&] { onHost = host.OnHostThread(); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(onHost);
    EXPECT_FALSE(host.OnHostThread());
    EXPECT_NE(tickThread, std::this_thread::get_id());
}

TEST(HeadlessHost, ACallOnAStoppedHostReturns) {
    HeadlessHost host;
    host.Stop();
    bool ran = false;
    host.Call([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(UpdateSession, WholeDownloadOnTheHeadlessHost) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    ASSERT_EQ(setenv("PELLOR_PORTS_DIR", folder.Path().c_str(), 1), 0);
    const std::vector<uint8_t> image = PatternBytes(5000);
    const std::string file = folder.Write("K25hostfrimwareV1.bin", image);
    const std::string received = folder.Path() + "/received.bin";
    // Dropped replies and F replies: the resend timer and the F path run too.
    AntennaProcess antenna({"--ports-dir", folder.Path(), "--com", std::to_string(AntennaPort), "--baud",
                            "115200", "--image", received, "--drop-every", "9", "--fail-every", "5",
                            "--once"});
    ASSERT_TRUE(antenna.Started());

    bench::StandInHost standIn;
    standIn.Watch({"System upgrade success!!!"});
    std::promise<void> succeeded;
    standIn.OnWatchedLineSeen([&](size_t) { succeeded.set_value(); });
    ASSERT_TRUE(standIn.OpenPort(AntennaPort));
    standIn.ConnectAntenna();
    standIn.StartDownload(file);
    ASSERT_EQ(succeeded.get_future().wait_for(Patience * 3), std::future_status::ready);
    standIn.ClosePort();

    ASSERT_TRUE(antenna.WaitForExit().has_value());
    EXPECT_EQ(ReadWholeFile(received), image);
    EXPECT_GT(standIn.RedLineCount(), 0);  // one "CRC check error!" per F
    unsetenv("PELLOR_PORTS_DIR");
}

}  // namespace
}  // namespace pellor::test
