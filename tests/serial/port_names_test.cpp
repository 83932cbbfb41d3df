// Port numbers: names in the list, their devices, and the scan.
#include "port_names.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "port_probe_cache.h"
#include "stand_in_process.h"
#include "test_support.h"

namespace pellor::test {
namespace {

TEST(PortNumberFromName, TakesOnlyComAndANumberInRange) {
    const std::pair<const char*, std::optional<int32_t>> rows[] = {
        {"COM1", 1},
        {"COM10", 10},
        {"COM255", 255},
        {"COM0", std::nullopt},
        {"COM256", std::nullopt},
        {"COM", std::nullopt},
        {"", std::nullopt},
        {"com3", std::nullopt},
        {"COM3 ", std::nullopt},
        {" COM3", std::nullopt},
        {"COM-1", std::nullopt},
        {"COM+1", std::nullopt},
        {"COM1a", std::nullopt},
        {"XCOM3", std::nullopt},
        {"COM99999999999999999999", std::nullopt},
    };
    for (const auto& [name, number] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PortNumberFromName(name), number);
    }
}

// A copy of the fake sysfs tree in folder, where the user nobody may read
// it: the checkout itself may sit in a folder only its owner enters (a home
// folder, /root). Empty when it cannot be made.
std::string ReadableCopyOfFakeSys(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(folder) / "sys";
    std::error_code error;
    fs::copy(PELLOR_TEST_DATA_DIR "/fake_system/sys", copy,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return {};
    // Whatever the checkout's own modes: a umask of 077 makes them the owner's.
    constexpr fs::perms readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms enterable =
        readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(copy, enterable, error);
    for (fs::recursive_directory_iterator entry(copy, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_symlink()) continue;  // its target is in the copy too
        fs::permissions(entry->path(), entry->is_directory() ? enterable : readable, error);
    }
    return error ? std::string() : copy.string();
}

class PortFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PELLOR_PORTS_DIR");
        unsetenv("PELLOR_PORTS_ONLY");
    }
    void TearDown() override {
        InUse.reset();
        unsetenv("PELLOR_PORTS_DIR");
        unsetenv("PELLOR_PORTS_ONLY");
    }
    // The folder first, then the machine's own devices.
    void UseFolder() { setenv("PELLOR_PORTS_DIR", Ports.Path().c_str(), 1); }
    // The folder alone.
    void UseFolderOnly() { InUse.emplace(Ports.Path()); }

    TempFolder Ports;
    std::optional<PortsFolderInUse> InUse;
};

TEST_F(PortFolderTest, BuiltInRangesWithoutAFolder) {
    const std::pair<int32_t, std::optional<std::string>> rows[] = {
        {1, "/dev/ttyS0"},    {32, "/dev/ttyS31"},   {33, "/dev/ttyUSB0"}, {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"}, {96, "/dev/ttyACM31"}, {97, std::nullopt},   {255, std::nullopt},
        {0, std::nullopt},    {-3, std::nullopt},    {256, std::nullopt},
    };
    for (const auto& [number, path] : rows) {
        SCOPED_TRACE(number);
        EXPECT_EQ(ResolvePortPath(number), path);
    }
}

TEST_F(PortFolderTest, FolderEntryComesFirst) {
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), 7));
    ASSERT_EQ(symlink("/nonexistent", (Ports.Path() + "/COM97").c_str()), 0);
    ASSERT_EQ(symlink(line.Path().c_str(), (Ports.Path() + "/COM0").c_str()), 0);
    UseFolder();
    EXPECT_EQ(ResolvePortPath(7), Ports.Path() + "/COM7");
    EXPECT_EQ(ResolvePortPath(97), Ports.Path() + "/COM97");  // even dangling, the folder decides
    EXPECT_EQ(ResolvePortPath(8), "/dev/ttyS7");
    EXPECT_EQ(ResolvePortPath(0), std::nullopt);

    UseFolderOnly();
    EXPECT_EQ(ResolvePortPath(7), Ports.Path() + "/COM7");
    EXPECT_EQ(ResolvePortPath(8), std::nullopt);  // no device of the machine's own
}

TEST_F(PortFolderTest, ScanListsWhatOpensSortedByText) {
    FarEnd two, seven, ten;
    ASSERT_TRUE(two.LinkAs(Ports.Path(), 2));
    ASSERT_TRUE(seven.LinkAs(Ports.Path(), 7));
    ASSERT_TRUE(ten.LinkAs(Ports.Path(), 10));
    ASSERT_EQ(symlink("/nonexistent", (Ports.Path() + "/COM3").c_str()), 0);
    UseFolderOnly();

    // Sorted by text; the dangling COM3 does not open.
    EXPECT_EQ(ScanPorts(), (std::vector<std::string>{"COM10", "COM2", "COM7"}));
}

TEST_F(PortFolderTest, DescribesAPortByItsDeviceAndWhereItsLinkLeads) {
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), 7));
    UseFolder();
    EXPECT_EQ(DescribePort(7), Ports.Path() + "/COM7 -> " + line.Path());
    EXPECT_EQ(DescribePort(8), "/dev/ttyS7");
    EXPECT_EQ(DescribePort(0), "");
}

TEST_F(PortFolderTest, PortsOnlyKeepsEveryNumberInTheFolder) {
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), 7));
    const std::pair<const char*, bool> values[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}};
    for (const auto& [value, only] : values) {
        SCOPED_TRACE(value);
        setenv("PELLOR_PORTS_DIR", Ports.Path().c_str(), 1);
        setenv("PELLOR_PORTS_ONLY", value, 1);
        EXPECT_EQ(PortsFolderOnly(), only);
        EXPECT_EQ(ResolvePortPath(7), Ports.Path() + "/COM7");
        EXPECT_EQ(ResolvePortPath(1), only ? std::nullopt : std::optional<std::string>("/dev/ttyS0"));
    }
    // Without a folder, nothing at all.
    unsetenv("PELLOR_PORTS_DIR");
    setenv("PELLOR_PORTS_ONLY", "1", 1);
    EXPECT_EQ(ResolvePortPath(33), std::nullopt);
    EXPECT_TRUE(ScanPorts().empty());
}

// A prober standing in for the devices, so the rule is tried on the built-in
// names without touching the machine's own.
TEST_F(PortFolderTest, LegacyNodeWithoutAUartIsNotListed) {
    constexpr int PortUnknown = 0;
    constexpr int Uart16550A = 4;
    const std::map<std::string, PortProbe> devices = {
        {"/dev/ttyS0", {true, Uart16550A}},    {"/dev/ttyS1", {true, PortUnknown}},  // a phantom
        {"/dev/ttyS2", {true, std::nullopt}},   // no answer: kept, as before
        {"/dev/ttyS3", {false, Uart16550A}},    // not there at all
        {"/dev/ttyUSB0", {true, PortUnknown}},  // USB drivers may report no type
        {"/dev/ttyACM0", {true, PortUnknown}},
    };
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), 5));
    UseFolder();
    const auto probe = [&](const std::string& path) {
        if (path == Ports.Path() + "/COM5") return PortProbe{true, PortUnknown};  // the folder decides
        const auto found = devices.find(path);
        return found != devices.end() ? found->second : PortProbe{};
    };
    EXPECT_EQ(ScanPorts(probe), (std::vector<std::string>{"COM1", "COM3", "COM33", "COM5", "COM65"}));

    EXPECT_TRUE(IsPhantomPort("/dev/ttyS1", {true, PortUnknown}));
    EXPECT_FALSE(IsPhantomPort("/dev/ttySAC1", {true, PortUnknown}));
    EXPECT_FALSE(IsPhantomPort("/dev/ttyS", {true, PortUnknown}));
}

TEST_F(PortFolderTest, ProbeFindsPresentDevicesAndAPhantomsTypeInSysfs) {
    FarEnd line;
    const PortProbe pseudoTerminal = ProbePort(line.Path());
    EXPECT_TRUE(pseudoTerminal.Present);
    EXPECT_FALSE(pseudoTerminal.UartType);  // a pseudo-terminal has no UART to report
    EXPECT_FALSE(ProbePort(Ports.Path() + "/missing").Present);

    // A node this user may not open is present; its type comes from sysfs.
    ASSERT_EQ(chmod(Ports.Path().c_str(), 0755), 0);
    SystemPaths fake;
    fake.Sys = ReadableCopyOfFakeSys(Ports.Path());
    ASSERT_FALSE(fake.Sys.empty());
    const std::string node = Ports.Path() + "/ttyS3";
    const int fd = open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::optional<std::string> refused = RunUnprivileged([&] {
        const PortProbe probe = ProbePort(node, fake);
        return std::to_string(probe.Present) + " " + (probe.UartType ? std::to_string(*probe.UartType) : "-");
    });
    EXPECT_EQ(refused, "1 0");
}

TEST_F(PortFolderTest, RescanOpensOnlyNewOrChangedDevices) {
    std::vector<std::string> opened;
    PortProbeCache cache([&](const std::string& path) {
        opened.push_back(path);
        return ProbePort(path);
    });
    auto first = std::make_unique<FarEnd>();
    FarEnd second;
    ASSERT_TRUE(first->LinkAs(Ports.Path(), 1));
    ASSERT_TRUE(second.LinkAs(Ports.Path(), 2));
    UseFolderOnly();
    const std::string one = Ports.Path() + "/COM1", two = Ports.Path() + "/COM2";

    EXPECT_EQ(ScanPorts(std::ref(cache)), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(opened, (std::vector<std::string>{one, two}));
    opened.clear();
    EXPECT_EQ(ScanPorts(std::ref(cache)), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_TRUE(opened.empty());

    // COM1's device goes away (its link, dangling, is asked about again; there
    // is nothing to open) and another takes its name: only that one is opened.
    first->HangUp();
    EXPECT_EQ(ScanPorts(std::ref(cache)), (std::vector<std::string>{"COM2"}));
    EXPECT_EQ(opened, (std::vector<std::string>{one}));
    opened.clear();
    FarEnd third;
    ASSERT_EQ(unlink(one.c_str()), 0);
    ASSERT_TRUE(third.LinkAs(Ports.Path(), 1));
    EXPECT_EQ(ScanPorts(std::ref(cache)), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(opened, (std::vector<std::string>{one}));
}

}  // namespace
}  // namespace pellor::test
