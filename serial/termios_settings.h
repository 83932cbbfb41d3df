// Turns the line settings SerialPort::Open asks for into termios flags. POSIX
// only; the device backend applies the result, the tests check it whole.
#pragma once

#include <termios.h>

#include "line_settings.h"

namespace pellor {

// Raw mode, receiver on, modem lines ignored, no flow control of either kind,
// then speed, data bits, parity and stop bits. False, and t
// untouched, when the driver has no such speed.
bool ApplyLineSettings(termios& t, const LineSettings& settings);

}  // namespace pellor
