// The Windows serial transport against pellor-antenna: run_against_antenna.sh
// starts the antennas on the Linux side, links their terminals as COM<n>
// devices of the Wine prefix and names them here through the environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "port_names.h"
#include "port_probe_cache.h"
#include "stand_in_host.h"
#include "test_files.h"
#include "text_table.h"

namespace pellor::test {
namespace {

// Wine on a loaded two-core machine is slow to start; conditions end the
// waits early.
constexpr std::chrono::seconds WinePatience{60};

struct Antennas {
    int32_t Download = 0;  // answers everything, writes the image to Received
    std::string Received;  // a Windows path
    int32_t HangUp = 0;    // hangs up on the second frame
};

std::optional<Antennas> AntennasFromEnvironment() {
    const char* download = std::getenv("PELLOR_TEST_DOWNLOAD_PORT");
    const char* received = std::getenv("PELLOR_TEST_RECEIVED_IMAGE");
    const char* hangUp = std::getenv("PELLOR_TEST_HANGUP_PORT");
    if (download == nullptr || received == nullptr || hangUp == nullptr) return std::nullopt;
    return Antennas{std::atoi(download), received, std::atoi(hangUp)};
}

// User and kernel time of the whole process so far.
std::chrono::milliseconds ProcessCpu() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
}

std::string Com(int32_t number) { return "COM" + std::to_string(number); }

class WindowsSerial : public testing::Test {
protected:
    void SetUp() override {
        const auto found = AntennasFromEnvironment();
        if (!found) GTEST_SKIP() << "needs the antennas that run_against_antenna.sh starts";
        Lines = *found;
        SetLanguageInForce(Language::English);
    }

    Antennas Lines;
};

// Wine lets a second program open a port that one holds; only Windows keeps
// it out, so that is not checked here.
TEST_F(WindowsSerial, ScanListsTheLinkedPortsAndOpensOnlyWhatIsThere) {
    const std::vector<std::string> names = ScanPorts();
    for (const int32_t number : {Lines.Download, Lines.HangUp})
        EXPECT_NE(std::find(names.begin(), names.end(), Com(number)), names.end()) << Com(number);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The same through pellor-flash's station memory: a \\.\COM<n> path has
    // nothing to know it by again, so it is asked each time.
    PortProbeCache probes;
    EXPECT_EQ(ScanPorts(std::ref(probes)), names);
    EXPECT_EQ(ScanPorts(std::ref(probes)), names);
    // Wine gives a linked terminal no friendly name: the device path stands in.
    EXPECT_NE(DescribePort(Lines.Download).find(Com(Lines.Download)), std::string::npos);
    EXPECT_EQ(DescribePort(0), "");

    StandInHost rig;
    EXPECT_FALSE(rig.OpenPort(LastPortNumber)) << "no device stands behind COM255";
    EXPECT_FALSE(rig.PortOpen());
    ASSERT_TRUE(rig.OpenPort(Lines.Download));
    rig.ClosePort();
    EXPECT_FALSE(rig.PortOpen());
    EXPECT_TRUE(rig.OpenPort(Lines.Download)) << "a closed port opens again";
    rig.ClosePort();
    EXPECT_TRUE(rig.PortErrors().empty());
}

TEST_F(WindowsSerial, DownloadsAWholeImageByteExact) {
    // A folder of any characters, as a technician's may be.
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string inner = folder.Path() + "/固件 Ünïcode";
    ASSERT_TRUE(std::filesystem::create_directory(PathFromUtf8(inner)));
    const std::vector<uint8_t> image = PatternBytes(64 * 1024 + 77);
    const std::string imagePath = inner + "/K15hostfrimwareV7.bin";
    {
        std::ofstream out(PathFromUtf8(imagePath), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    StandInHost rig(0);
    ASSERT_TRUE(rig.OpenPort(Lines.Download));
    rig.ConnectAntenna();
    ASSERT_TRUE(WaitUntil([&] { return rig.Logged("Antenna is connected succeed!"); }, WinePatience));
    rig.StartDownload(imagePath);
    ASSERT_TRUE(WaitUntil([&] { return rig.Logged("System upgrade success!!!"); }, WinePatience))
        << rig.LastLine();
    EXPECT_TRUE(rig.Logged("Have been downloaded: " + std::to_string(image.size()) + " Bytes"));
    EXPECT_TRUE(rig.PortErrors().empty());
    rig.ClosePort();

    // The antenna writes the image once it has answered the end.
    std::vector<uint8_t> received;
    WaitUntil([&] { return (received = ReadWholeFile(Lines.Received)).size() >= image.size(); },
              WinePatience);
    EXPECT_EQ(received, image);
}

TEST_F(WindowsSerial, AHangUpIsReportedOnceAndThenLeftAlone) {
    StandInHost rig;
    ASSERT_TRUE(rig.OpenPort(Lines.HangUp));
    rig.ConnectAntenna();
    ASSERT_TRUE(WaitUntil([&] { return rig.Logged("Antenna is connected succeed!"); }, WinePatience));
    rig.GetFirmwareVersion();  // the frame it hangs up on
    ASSERT_TRUE(WaitUntil([&] { return !rig.PortErrors().empty(); }, WinePatience));
    const std::string error = rig.PortErrors().front();
    EXPECT_EQ(error.rfind("WARNING:  ", 0), 0u) << error;
    EXPECT_NE(error.find("\nPort: " + std::to_string(Lines.HangUp) + "\n"), std::string::npos) << error;

    // The resend timer keeps queueing frames; none may raise another box,
    // and the monitor must sleep rather than spin on the dead device.
    const auto before = ProcessCpu();
    std::this_thread::sleep_for(4s);
    const auto spent = ProcessCpu() - before;
    EXPECT_EQ(rig.PortErrors().size(), 1u);
    EXPECT_LT(spent, 400ms) << "CPU spent in 4 s after the hang-up";

    const auto closing = std::chrono::steady_clock::now();
    rig.ClosePort();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
    EXPECT_FALSE(rig.PortOpen());
}

}  // namespace
}  // namespace pellor::test
