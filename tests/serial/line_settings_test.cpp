// The termios flags for each way of opening a line, checked whole (a
// pseudo-terminal would hide some of them).
#include <termios.h>

#include <gtest/gtest.h>

#include "termios_settings.h"

namespace pellor {
namespace {

// Each row goes in through a termios already full of other settings, so the test covers what
// ApplyLineSettings clears as well as what it sets.
TEST(ApplyLineSettings, ParityStopBitsDataBitsAndSpeed) {
    struct Row {
        LineSettings Settings;
        tcflag_t Flags;  // of PARENB, PARODD, CMSPAR, CSTOPB and CSIZE
        speed_t Speed;
    };
    // The last number of the settings is a code, not a count: 0 leaves CSTOPB off, while 1 and 2
    // both set it. Parity 'M' and 'S' differ only in PARODD, on top of PARENB and CMSPAR. Nine
    // data bits come out as CS8.
    const Row rows[] = {
        {{9600, 'N', 8, 0}, CS8, B9600},
        {{19200, 'E', 8, 0}, PARENB | CS8, B19200},
        {{115200, 'O', 7, 0}, PARENB | PARODD | CS7, B115200},
        {{9600, 'M', 8, 2}, PARENB | PARODD | CMSPAR | CSTOPB | CS8, B9600},
        {{9600, 'S', 5, 0}, PARENB | CMSPAR | CS5, B9600},
        {{9600, 'e', 8, 1}, CSTOPB | CS8, B9600},  // letters are upper case only
        {{9600, 'N', 6, 0}, CS6, B9600},
        {{9600, 'N', 9, 0}, CS8, B9600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.Settings.Parity) + " " + std::to_string(row.Settings.DataBits) + " " +
                     std::to_string(row.Settings.StopBits));
        termios t{};
        t.c_cflag = PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CS5;  // left over from before
        t.c_iflag = IXON | IXOFF | IXANY | ICRNL;
        t.c_lflag = ICANON | ECHO;
        ASSERT_TRUE(ApplyLineSettings(t, row.Settings));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CSIZE), row.Flags);
        EXPECT_EQ(cfgetispeed(&t), row.Speed);
        EXPECT_EQ(cfgetospeed(&t), row.Speed);
        // Neither flag is in the starting value above, so both must have been added by the call.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    }
}

// A refused rate must leave the struct untouched, so the rate has to be settled before any flag is
// changed. Zero counts as unknown too, though termios has a B0, which means hang up.
TEST(ApplyLineSettings, UnknownSpeedLeavesTheSettingsAlone) {
    for (const uint32_t rate : {0u, 13u, 12345u, 5000000u}) {
        SCOPED_TRACE(rate);
        termios t{};
        cfsetspeed(&t, B9600);
        t.c_lflag = ICANON;
        EXPECT_FALSE(ApplyLineSettings(t, {rate, 'N', 8, 0}));
        EXPECT_EQ(cfgetospeed(&t), B9600);
        EXPECT_EQ(t.c_lflag, tcflag_t(ICANON));
    }
}

}  // namespace
}  // namespace pellor
