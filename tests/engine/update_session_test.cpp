// The update session as a program without a window runs it: on the headless
// host, driven through the stand-in host, against pellor-antenna on a real
// pseudo-terminal.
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
constexpr int K25MainBoard = 1;  // 115200 baud

TEST(UpdateSession, WholeDownloadOnTheHeadlessHost) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const PortsFolderInUse ports(folder.Path());
    const std::vector<uint8_t> image = PatternBytes(5000);
    const std::string file = folder.Write("K25hostfrimwareV1.bin", image);
    const std::string received = folder.Path() + "/received.bin";
    // Dropped replies and F replies: the resend timer and the F path run too.
    AntennaProcess antenna(LinkSwitches(
        folder.Path(), AntennaPort,
        {"--baud", "115200", "--image", received, "--drop-every", "9", "--fail-every", "5", "--once"}));
    ASSERT_TRUE(antenna.Started());

    StandInHost standIn(K25MainBoard);
    std::promise<void> succeeded;
    standIn.OnLine([&](const std::string& text, ColorRef) {
        if (text == "System upgrade success!!!") succeeded.set_value();
    });
    ASSERT_TRUE(standIn.OpenPort(AntennaPort));
    standIn.ConnectAntenna();
    standIn.StartDownload(file);
    ASSERT_EQ(succeeded.get_future().wait_for(Patience * 3), std::future_status::ready);
    standIn.ClosePort();

    ASSERT_TRUE(antenna.WaitForExit().has_value());
    EXPECT_EQ(ReadWholeFile(received), image);
    EXPECT_GT(standIn.RedLineCount(), 0);  // one "CRC check error!" per F
}

}  // namespace
}  // namespace pellor::test
