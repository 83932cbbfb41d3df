// The text of the "Application Error" box a failed serial call raises. Used
// by SerialPort; the owner only shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellor {

inline constexpr char ApplicationErrorCaption[] = "Application Error";

// Sized to fit whatever the system's text is: nothing is cut.
std::string ComposePortError(std::string_view callName, std::string_view systemText, int32_t portNumber);

}  // namespace pellor
