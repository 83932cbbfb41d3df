// Port numbers to device paths on Linux: a ports folder first, so a virtual
// antenna or a chosen adapter can take any number, then the kernel's names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string_view>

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

}  // namespace

std::optional<std::string> ResolvePortPath(int32_t portNumber) {
    if (portNumber < FirstPortNumber || portNumber > LastPortNumber) return std::nullopt;
    const char* folder = std::getenv("PELLOR_PORTS_DIR");
    if (folder != nullptr && *folder != '\0') {
        std::string entry = std::string(folder) + "/COM" + std::to_string(portNumber);
        // The folder decides every number it names, even by a dangling link.
        struct stat info;
        if (lstat(entry.c_str(), &info) == 0) return entry;
    }
    // Tests and benchmarks keep the machine's own serial devices out of reach.
    const char* only = std::getenv("PELLOR_PORTS_ONLY");
    if (only != nullptr && std::string_view(only) == "1") return std::nullopt;
    for (const DeviceRange& range : BuiltInRanges) {
        if (portNumber >= range.FirstNumber && portNumber < range.FirstNumber + range.Count)
            return range.Prefix + std::to_string(portNumber - range.FirstNumber);
    }
    return std::nullopt;
}

bool PortPathOpens(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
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
