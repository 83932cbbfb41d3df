// The headless host on its own: posted work and timer ticks on its thread.
#include "headless_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_files.h"

namespace pellor::test {
namespace {

TEST(HeadlessHost, RunsPostedWorkInOrderAndTicksOnItsOwnThread) {
    HeadlessHost host;
    std::vector<int> order;
    std::atomic<int> ticks{0};
    std::thread::id tickThread;
    host.SetTimerHandler([&](TimerId id) {
        // The third tick stops the timer from inside its own handler, so the count must stay at 3
        // through the sleep below.
        if (id == TimerId::Upgrade && ++ticks == 3) host.StopTimer(TimerId::Upgrade);
        tickThread = std::this_thread::get_id();
    });
    for (int i = 0; i < 5; ++i) host.Post([&order, i] { order.push_back(i); });
    host.Call([&] { host.StartTimer(TimerId::Upgrade, 5ms); });
    ASSERT_TRUE(WaitUntil([&] { return ticks.load() >= 3; }));
    std::this_thread::sleep_for(30ms);  // a stopped timer ticks no more
    bool onHost = false;
    // This call runs on the host's thread after the third tick's handler has finished, so order
    // and tickThread can then be read here without a lock.
    host.Call([&] { onHost = host.OnHostThread(); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(onHost);
    EXPECT_FALSE(host.OnHostThread());
    EXPECT_NE(tickThread, std::this_thread::get_id());
}

// After Stop no thread is left to run the work, so Call must drop it and return; waiting for it
// would hang the caller.
TEST(HeadlessHost, ACallOnAStoppedHostReturns) {
    HeadlessHost host;
    host.Stop();
    bool ran = false;
    host.Call([&] { ran = true; });
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pellor::test
