// Port numbers in one place: which device stands for "COM<n>", which numbers
// are present, and the number in a list entry's text. Used by SerialPort and
// by the main window's port list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor {

inline constexpr int32_t FirstPortNumber = 1;
inline constexpr int32_t LastPortNumber = 255;

// On POSIX the entry COM<n> in the folder named by PELLOR_PORTS_DIR when
// there is one, else the device of the built-in ranges (none while
// PELLOR_PORTS_ONLY is 1); on Windows \\.\COM<n>. Nothing outside 1..255 or
// past those ranges.
std::optional<std::string> ResolvePortPath(int32_t portNumber);

// Whether the device at path opens for reading and writing right now.
bool PortPathOpens(const std::string& path);

// What the system calls the device of port n, for a list beside "COM<n>":
// on POSIX its path, and where a link leads; on Windows the friendly name
// where the system gives one ("USB Serial Port (COM3)"), else its path.
// Empty outside 1..255.
std::string DescribePort(int32_t portNumber);

// "COM<n>" for every n in 1..255 whose device opens, sorted by text, so
// COM10 comes before COM2.
std::vector<std::string> ScanPorts();

// The decimal after "COM"; nothing for any other text or a number outside
// 1..255.
std::optional<int32_t> PortNumberFromName(std::string_view name);

}  // namespace pellor
