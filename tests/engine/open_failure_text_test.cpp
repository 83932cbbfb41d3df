// The cause and remedy told for each kind of open failure, from facts made
// up here; the facts themselves are found for real in the serial tests.
#include "open_failure_text.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "text_table.h"

namespace pellor {
namespace {

// Builds the facts for a device that exists but gave this error when opened, with the requested
// path and the device behind it being the same. The other fields keep their defaults, so a test
// sets just what its case is about.
OpenFailureFacts Present(int error, std::string device = "/dev/ttyUSB0") {
    OpenFailureFacts facts;
    facts.Error = error;
    // Copied before the next line moves the string away; in the other order Path would get a
    // moved-from value.
    facts.Path = device;
    facts.Device = std::move(device);
    facts.DeviceExists = true;
    return facts;
}

// Builds an EACCES case for a device owned by root with the group dialout. The three answers pick
// the text: true, false, false tells the user to join the group; true, true, false says the login
// is older than the membership; false, true, true says only root may open it, since membership is
// no help where the group has no access.
OpenFailureFacts Denied(bool groupMayUse, bool inAccount, bool inLogin) {
    OpenFailureFacts facts = Present(EACCES);
    facts.Owner = "root";
    facts.Group = "dialout";
    facts.GroupMayUse = groupMayUse;
    facts.UserInGroup = inAccount;
    facts.LoginInGroup = inLogin;
    return facts;
}

// The language in force outlives a test, so it is set to English before each one and put back
// afterwards, even when an assertion has ended the test early.
class OpenFailureText : public ::testing::Test {
protected:
    void SetUp() override { SetLanguageInForce(Language::English); }
    void TearDown() override { SetLanguageInForce(Language::English); }
};

TEST_F(OpenFailureText, EachCauseWithItsRemedy) {
    // Path and Device differ here, so the expected text also shows which of them is named:
    // /dev/pts/7, the device.
    OpenFailureFacts gone;
    gone.Error = ENOENT;
    gone.Path = "/tmp/ports/COM9";
    gone.Device = "/dev/pts/7";
    OpenFailureFacts busy = Present(EBUSY);
    // Two holders check that the names are joined with a comma; a busy device with no known holder
    // has its own row below.
    busy.Holders = {{812, "minicom"}, {903, "screen"}};
    OpenFailureFacts other = Present(EIO);

    const std::pair<const char*, OpenFailureFacts> rows[] = {
        {"Permission denied: /dev/ttyUSB0 belongs to the group dialout, and your user is not in it.\n"
         "Add your user to the group, then log out and in again:\n"
         "    sudo usermod -aG dialout $USER",
         Denied(true, false, false)},
        {"Permission denied: your user is in the group dialout, which may use /dev/ttyUSB0, but this login "
         "began before it was added.\n"
         "Log out and in again (or restart), so that this login has the group.",
         Denied(true, true, false)},
        {"Permission denied: only root may open /dev/ttyUSB0.\n"
         "Run Pellor as a user who may open it, or have the administrator give the device to the dialout "
         "group with a udev rule.",
         Denied(false, true, true)},
        {"The port is busy: minicom (process 812), screen (process 903) holds it.\n"
         "Close that program, or choose another port.",
         busy},
        {"The port is busy: another program holds it.\nClose that program, or choose another port.",
         Present(EBUSY)},
        {"The device no longer exists: /dev/pts/7.\nPlug the adapter in again, or choose another port.",
         gone},
        {"The device no longer exists: /dev/ttyACM0.\nPlug the adapter in again, or choose another port.",
         Present(ENODEV, "/dev/ttyACM0")},
        {"The system refused to open /dev/ttyUSB0: Input/output error.", other},
    };
    for (const auto& [expected, facts] : rows) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(DescribeOpenFailure(facts), expected);
    }
}

TEST_F(OpenFailureText, ModemManagerNoteFollowsTheCause) {
    OpenFailureFacts facts = Present(EBUSY, "/dev/ttyACM0");
    facts.Holders = {{77, "ModemManager"}};
    facts.IsAcmDevice = true;
    facts.ModemManagerRunning = true;
    facts.VendorId = "2341";
    EXPECT_EQ(
        DescribeOpenFailure(facts),
        "The port is busy: ModemManager (process 77) holds it.\n"
        "Close that program, or choose another port.\n"
        "\n"
        "ModemManager is running and may be probing /dev/ttyACM0, as it does with every new ttyACM device.\n"
        "To have it leave the device alone, add this udev rule (for example in "
        "/etc/udev/rules.d/99-pellor.rules) and plug the device in again:\n"
        "    ATTRS{idVendor}==\"2341\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");

    // Without a vendor id the udev rule is still given, with xxxx in its place and a sentence
    // telling the user to replace it.
    facts.VendorId.clear();
    const std::string unknownVendor = DescribeOpenFailure(facts);
    EXPECT_NE(unknownVendor.find("ATTRS{idVendor}==\"xxxx\""), std::string::npos);
    EXPECT_NE(unknownVendor.find("Replace xxxx with the adapter's vendor id"), std::string::npos);

    // The device is still a ttyACM one and ModemManager is still listed as the holder, so the
    // search is for the note's own words; the bare name would be found in the busy line.
    facts.ModemManagerRunning = false;
    EXPECT_EQ(DescribeOpenFailure(facts).find("ModemManager is running"), std::string::npos);
}

TEST_F(OpenFailureText, FollowsTheLanguageAndKeepsValuesAsGiven) {
    SetLanguageInForce(Language::Chinese);
    OpenFailureFacts facts = Denied(true, false, false);
    facts.Device = "/dev/ttyUSB%2";  // a value is not read for placeholders again
    EXPECT_EQ(DescribeOpenFailure(facts),
              "权限不足：/dev/ttyUSB%2 属于用户组 dialout，而您的用户不在该组中。\n"
              "请将您的用户加入该组，然后注销并重新登录：\n"
              "    sudo usermod -aG dialout $USER");
}

}  // namespace
}  // namespace pellor
