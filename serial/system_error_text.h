// Error codes as the system words them, in one place. SystemErrorText has an
// implementation file for each platform.
#pragma once

#include <string>
#include <system_error>

namespace pellor {

// A code the platform's own calls report: errno on POSIX, GetLastError() on
// Windows. The serial port's boxes show it.
std::string SystemErrorText(int code);

// An errno value of the C library, on every platform (the firmware file's).
inline std::string ErrnoText(int code) { return std::generic_category().message(code); }

}  // namespace pellor
