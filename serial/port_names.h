// Port numbers in one place: which device stands for "COM<n>", which numbers
// are present, and the number in a list entry's text. Used by SerialPort, by
// the main window's port list and by pellor-flash.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_paths.h"

namespace pellor {

inline constexpr int32_t FirstPortNumber = 1;
inline constexpr int32_t LastPortNumber = 255;

// The folder named by PELLOR_PORTS_DIR, when it is set and not empty.
std::optional<std::string> PortsFolder();
// Whether PELLOR_PORTS_ONLY (any value but empty or "0") limits every port
// to the ports folder, so tests and benches never reach the machine's own
// devices.
bool PortsFolderOnly();

// On POSIX the entry COM<n> in the ports folder when there is one, else the
// device of the built-in ranges (none under PELLOR_PORTS_ONLY); on Windows
// \\.\COM<n>. Nothing outside 1..255 or past those ranges.
std::optional<std::string> ResolvePortPath(int32_t portNumber);

// What the scan learns of one device.
struct PortProbe {
    // It opened, or it is there but refused us (no permission, held by
    // another program): the list shows it so Open Comm can say why.
    bool Present = false;
    // The UART type the driver reports (TIOCGSERIAL), where it reports one.
    std::optional<int> UartType;
};
using PortProber = std::function<PortProbe(const std::string& path)>;

// What the system calls the device of port n, for a list beside "COM<n>":
// on POSIX its path, and where a link leads; on Windows the friendly name
// where the system gives one ("USB Serial Port (COM3)"), else its path.
// Empty outside 1..255.
std::string DescribePort(int32_t portNumber);

// Opens the device read-write and closes it at once; the UART type comes
// from the open device, or from sysfs when it would not open.
PortProbe ProbePort(const std::string& path, const SystemPaths& system = {});

// What the device at path is known by while it stays the same device: on
// POSIX its device number (or, for anything but a device node, its inode);
// on Windows the device its COM name stands for. Nothing when the system
// tells nothing without opening it (then it must be opened to be known).
std::optional<std::string> DeviceNodeOf(const std::string& path);

// What a port's path stands on: the entry itself (a COM<n> link, or the node
// udev made) as well as the device it leads to. A link made anew or pointed
// elsewhere, and a node made again for an adapter plugged back in, differ
// though the name is the same. Nothing where the system tells nothing.
std::optional<std::string> PortEntryOf(const std::string& path);

// A legacy serial node (ttyS<n>) whose driver found no UART behind it: the
// kernel makes such nodes whether or not the board has the port.
bool IsPhantomPort(const std::string& path, const PortProbe& probe);

// "COM<n>" for every n in 1..255 whose device is present and no phantom,
// sorted by text, so COM10 comes before COM2.
std::vector<std::string> ScanPorts();
std::vector<std::string> ScanPorts(const PortProber& probe);

// The decimal after "COM"; nothing for any other text or a number outside
// 1..255.
std::optional<int32_t> PortNumberFromName(std::string_view name);

}  // namespace pellor
