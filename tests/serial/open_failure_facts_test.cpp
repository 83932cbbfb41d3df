// Each reason a port will not open, made real on a pseudo-terminal: a user
// without the rights, another program holding it, a link whose device is
// gone, ModemManager running beside a ttyACM device. The opening side runs
// as the user nobody, since root may open anything.
#include "open_failure_facts.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "serial_port.h"
#include "stand_in_process.h"
#include "test_support.h"

namespace pellor::test {
namespace {

constexpr int32_t LinePort = 7;

class OpenFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // nobody must reach the links in the folder.
        ASSERT_EQ(chmod(Ports.Path().c_str(), 0755), 0);
        setenv("PELLOR_PORTS_DIR", Ports.Path().c_str(), 1);
        setenv("PELLOR_PORTS_ONLY", "1", 1);
    }
    void TearDown() override {
        unsetenv("PELLOR_PORTS_DIR");
        unsetenv("PELLOR_PORTS_ONLY");
    }

    // Opens the port as the window does, as nobody, and returns the error and
    // the facts found, one per line.
    std::string OpenAsNobody(int32_t number) {
        const std::optional<std::string> report = RunUnprivileged([number] {
            SerialPort port;
            std::ostringstream out;
            if (port.Open(nullptr, number, {.BaudRate = 115200, .Watched = {}})) return std::string("opened");
            const OpenFailureFacts facts = FindOpenFailureFacts(number, port.LastOpenError());
            out << "error " << facts.Error << "\nexists " << facts.DeviceExists << "\ndevice " << facts.Device
                << "\ngroup " << facts.Group << "\ngroup may use " << facts.GroupMayUse << "\nin group "
                << facts.UserInGroup << facts.LoginInGroup << "\nholders";
            for (const PortHolder& holder : facts.Holders) out << " " << holder.Program << ":" << holder.Pid;
            return out.str();
        });
        return report.value_or("child failed");
    }

    static std::string Line(const std::string& report, const std::string& key) {
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(key + " ") || line == key)
                return line.substr(std::min(line.size(), key.size() + 1));
        return "(no " + key + ")";
    }

    TempFolder Ports;
};

TEST_F(OpenFailureTest, PermissionDeniedNamesTheDevicesGroup) {
    if (!CanDropPrivileges()) GTEST_SKIP() << "needs root to give the device to dialout";
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), LinePort));
    ASSERT_EQ(chown(line.Path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(line.Path().c_str(), 0660), 0);

    const std::string report = OpenAsNobody(LinePort);
    EXPECT_EQ(Line(report, "error"), std::to_string(EACCES)) << report;
    EXPECT_EQ(Line(report, "device"), line.Path());
    EXPECT_EQ(Line(report, "group"), "dialout");
    EXPECT_EQ(Line(report, "group may use"), "1");
    EXPECT_EQ(Line(report, "in group"), "00");
}

TEST_F(OpenFailureTest, BusyNamesTheProgramHoldingIt) {
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), LinePort));
    ASSERT_EQ(chmod(line.Path().c_str(), 0666), 0);
    // A terminal program of the same user: its descriptors are visible.
    StandInProcess holder("minicom", line.Path(), true);
    ASSERT_TRUE(holder.Ready());

    const std::string report = OpenAsNobody(LinePort);
    EXPECT_EQ(Line(report, "error"), std::to_string(EBUSY)) << report;
    EXPECT_EQ(Line(report, "holders"), "minicom:" + std::to_string(holder.Pid()));
}

TEST_F(OpenFailureTest, BusyByAnotherUsersProgramNamesNone) {
    if (!CanDropPrivileges()) GTEST_SKIP() << "needs a holder of another user";
    FarEnd line;
    ASSERT_TRUE(line.LinkAs(Ports.Path(), LinePort));
    ASSERT_EQ(chmod(line.Path().c_str(), 0666), 0);
    StandInProcess holder("minicom", line.Path(), false);  // root's: hidden from nobody
    ASSERT_TRUE(holder.Ready());

    const std::string report = OpenAsNobody(LinePort);
    EXPECT_EQ(Line(report, "error"), std::to_string(EBUSY)) << report;
    EXPECT_EQ(Line(report, "holders"), "");
}

TEST_F(OpenFailureTest, ALinkToARemovedDeviceIsGone) {
    std::string removed;
    {
        // Linked by hand: FarEnd takes its own links away with it.
        FarEnd line;
        removed = line.Path();
        const std::string link = Ports.Path() + "/COM" + std::to_string(LinePort);
        ASSERT_EQ(symlink(removed.c_str(), link.c_str()), 0);
    }
    const std::string report = OpenAsNobody(LinePort);
    EXPECT_EQ(Line(report, "error"), std::to_string(ENOENT)) << report;
    EXPECT_EQ(Line(report, "exists"), "0");
    EXPECT_EQ(Line(report, "device"), removed);  // the link's target, not the link

    // A number the folder does not name is gone too, under PELLOR_PORTS_ONLY.
    const std::string unnamed = OpenAsNobody(LinePort + 1);
    EXPECT_EQ(Line(unnamed, "error"), std::to_string(ENOENT)) << unnamed;
    EXPECT_EQ(Line(unnamed, "device"), "COM8");
}

TEST_F(OpenFailureTest, ModemManagerBesideATtyAcmDevice) {
    // Only the device's name and the running program count: a plain file
    // named ttyACM0 stands in for the device.
    ASSERT_EQ(mkdir((Ports.Path() + "/dev").c_str(), 0755), 0);
    const std::string acm = Ports.Path() + "/dev/ttyACM0";
    FILE* file = std::fopen(acm.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(symlink(acm.c_str(), (Ports.Path() + "/COM65").c_str()), 0);

    const bool runsAlready = ProgramRunning("ModemManager");
    EXPECT_EQ(FindOpenFailureFacts(65, EBUSY).ModemManagerRunning, runsAlready);
    StandInProcess modemManager("ModemManager");
    ASSERT_TRUE(modemManager.Ready());
    const OpenFailureFacts facts = FindOpenFailureFacts(65, EBUSY);
    EXPECT_EQ(facts.Device, acm);
    EXPECT_TRUE(facts.IsAcmDevice);
    EXPECT_TRUE(facts.ModemManagerRunning);
}

}  // namespace
}  // namespace pellor::test
