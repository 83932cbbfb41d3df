// Port numbers: names in the list, their devices, and the scan.
#include "port_names.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "serial_test_support.h"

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

class PortFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PELLOR_PORTS_DIR");
        unsetenv("PELLOR_PORTS_ONLY");
    }
    void TearDown() override {
        InUse.reset();
        unsetenv("PELLOR_PORTS_DIR");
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

}  // namespace
}  // namespace pellor::test
