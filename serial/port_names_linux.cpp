// Port numbers to device paths on Linux: a ports folder first, so a virtual
// antenna or a chosen adapter can take any number, then the kernel's names.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <linux/serial.h>

#include "port_names.h"

namespace pellor {
namespace {

struct DeviceRange {
    int32_t FirstNumber;
    int32_t Count;
    const char* Prefix;
};

constexpr DeviceRange BuiltInRanges[] = {
    {1, 32, "/dev/ttyS"},     // on-board UARTs
    {33, 32, "/dev/ttyUSB"},  // USB adapters
    {65, 32, "/dev/ttyACM"},  // USB modems and CDC devices
};

std::optional<int> UartTypeOf(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) return serial.type;
    return std::nullopt;
}

// The same number as TIOCGSERIAL gives, readable by anyone: a device this
// user may not open is still told apart from a phantom.
std::optional<int> UartTypeFromSysfs(const std::string& path, const SystemPaths& system) {
    const std::string name = path.substr(path.rfind('/') + 1);
    std::ifstream file(system.Sys + "/class/tty/" + name + "/type");
    std::string text;
    if (!(file >> text)) return std::nullopt;
    int type = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), type);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return type;
}

}  // namespace

std::optional<std::string> DeviceNodeOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return S_ISCHR(info.st_mode) ? "device " + std::to_string(info.st_rdev)
                                 : "inode " + std::to_string(info.st_ino);
}

std::optional<std::string> PortEntryOf(const std::string& path) {
    struct stat entry;
    if (lstat(path.c_str(), &entry) != 0) return std::nullopt;
    const std::optional<std::string> device = DeviceNodeOf(path);
    if (!device) return std::nullopt;
    return "entry " + std::to_string(entry.st_ino) + ", " + *device;
}

std::optional<std::string> ResolvePortPath(int32_t portNumber) {
    if (portNumber < FirstPortNumber || portNumber > LastPortNumber) return std::nullopt;
    if (const std::optional<std::string> folder = PortsFolder()) {
        std::string entry = *folder + "/COM" + std::to_string(portNumber);
        // The folder decides every number it names, even by a dangling link.
        struct stat info;
        if (lstat(entry.c_str(), &info) == 0) return entry;
    }
    if (PortsFolderOnly()) return std::nullopt;
    for (const DeviceRange& range : BuiltInRanges) {
        if (portNumber >= range.FirstNumber && portNumber < range.FirstNumber + range.Count)
            return range.Prefix + std::to_string(portNumber - range.FirstNumber);
    }
    return std::nullopt;
}

PortProbe ProbePort(const std::string& path, const SystemPaths& system) {
    PortProbe probe;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        probe.Present = true;
        probe.UartType = UartTypeOf(fd);
        close(fd);
        return probe;
    }
    if (errno == EACCES || errno == EPERM || errno == EBUSY) {
        probe.Present = true;
        probe.UartType = UartTypeFromSysfs(path, system);
    }
    return probe;
}

std::string DescribePort(int32_t portNumber) {
    const std::optional<std::string> path = ResolvePortPath(portNumber);
    if (!path) return {};
    std::error_code error;
    if (!std::filesystem::is_symlink(*path, error)) return *path;
    const std::filesystem::path target = std::filesystem::canonical(*path, error);
    return *path + " -> " + (error ? std::filesystem::read_symlink(*path, error).string() : target.string());
}

}  // namespace pellor
