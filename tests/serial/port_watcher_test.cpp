// The port watcher on a real ports folder: COM<n> links coming and going
// while it runs.
#include "port_watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

#include "test_support.h"

namespace pellor::test {
namespace {

class PortWatcherTest : public ::testing::Test {
protected:
    PortWatcher::Folders PortsOnly() const { return {"", Ports.Path()}; }

    bool ChangesReach(int count) {
        return WaitUntil([&] { return Changes.load() >= count; });
    }

    TempFolder Ports;
    std::atomic<int> Changes{0};
};

TEST_F(PortWatcherTest, SeesLinksAppearAndDisappear) {
    PortWatcher watcher([this] { ++Changes; }, PortsOnly(), 50ms);
    ASSERT_TRUE(watcher.Start());

    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), 7));
    ASSERT_TRUE(ChangesReach(1));
    ASSERT_EQ(unlink((Ports.Path() + "/COM7").c_str()), 0);
    ASSERT_TRUE(ChangesReach(2));
    // A link swapped in by rename, as pellor-antenna --ports-dir does.
    ASSERT_EQ(symlink(line.Path().c_str(), (Ports.Path() + "/.COM9").c_str()), 0);
    ASSERT_EQ(rename((Ports.Path() + "/.COM9").c_str(), (Ports.Path() + "/COM9").c_str()), 0);
    ASSERT_TRUE(ChangesReach(3));
}

TEST_F(PortWatcherTest, ABurstIsReportedOnceAndQuietCostsNothing) {
    PortWatcher watcher([this] { ++Changes; }, PortsOnly(), 500ms);
    ASSERT_TRUE(watcher.Start());
    FarEnd line;
    for (int number = 1; number <= 20; ++number) ASSERT_TRUE(line.LinkAs(Ports.Path(), number));
    ASSERT_TRUE(ChangesReach(1));
    // Nothing changes from here on: no further call, and the thread sleeps.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Changes.load(), 1);
}

TEST_F(PortWatcherTest, StopEndsAtOnceAndNoCallFollows) {
    PortWatcher watcher([this] { ++Changes; }, PortsOnly(), 2000ms);
    ASSERT_TRUE(watcher.Start());
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), 3));
    std::this_thread::sleep_for(100ms);
    watcher.Stop();  // with a change still settling
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Changes.load(), 0);
    watcher.Stop();
}

TEST_F(PortWatcherTest, DeviceFolderSeesSerialNodesOnly) {
    // A stand-in device folder: tty nodes matter, other devices do not.
    TempFolder devices;
    PortWatcher watcher([this] { ++Changes; }, {devices.Path(), ""}, 50ms);
    ASSERT_TRUE(watcher.Start());
    const auto touch = [&](const std::string& name) {
        FILE* file = std::fopen((devices.Path() + "/" + name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    };
    touch("sda1");
    touch("snd");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Changes.load(), 0);
    touch("ttyUSB0");
    ASSERT_TRUE(ChangesReach(1));

    // The by-id folder udev makes with the first adapter is watched once it appears.
    ASSERT_EQ(mkdir((devices.Path() + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((devices.Path() + "/serial/by-id").c_str(), 0755), 0);
    std::this_thread::sleep_for(300ms);
    const int before = Changes.load();
    touch("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    ASSERT_TRUE(ChangesReach(before + 1));
}

TEST_F(PortWatcherTest, NothingToWatchFails) {
    PortWatcher watcher([] {}, {Ports.Path() + "/missing", ""});
    EXPECT_FALSE(watcher.Start());
    EXPECT_NE(watcher.LastError(), 0);
}

}  // namespace
}  // namespace pellor::test
