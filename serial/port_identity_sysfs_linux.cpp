// The port identity from sysfs, as the kernel shows it: the tty's device
// link leads to its driver and, for a USB adapter, up to the USB device
// with its ids and strings. Works without udev (containers, CI).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "port_identity_readers.h"

namespace pellor {
namespace {

std::optional<std::string> Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// An attribute's first line without its line break; sysfs pads some with spaces.
std::string ReadAttribute(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The tty's own folder in sysfs: by device number for a real node, else by
// name for a node directly in the device folder.
std::optional<std::string> TtyFolder(const std::string& device, const SystemPaths& system) {
    struct stat info;
    if (stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
        const std::string byNumber = system.Sys + "/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
                                     std::to_string(minor(info.st_rdev));
        if (const std::optional<std::string> folder = Canonical(byNumber)) return folder;
    }
    const std::optional<std::string> devices = Canonical(system.Dev);
    if (!devices || Parent(device) != *devices) return std::nullopt;
    return Canonical(system.Sys + "/class/tty/" + BaseName(device));
}

void SetIfEmpty(std::string& field, std::string value) {
    if (field.empty()) field = std::move(value);
}

// The USB device above the tty's device, where its ids are.
std::optional<std::string> UsbDeviceFolder(const std::string& ttyFolder, const SystemPaths& system) {
    const std::optional<std::string> start = Canonical(ttyFolder + "/device");
    const std::optional<std::string> top = Canonical(system.Sys + "/devices");
    if (!start || !top) return std::nullopt;
    for (std::string folder = *start; folder.size() > top->size() && folder.starts_with(*top);
         folder = Parent(folder)) {
        if (Exists(folder + "/idVendor")) return folder;
    }
    return std::nullopt;
}

std::string LinkName(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? BaseName(std::string(target, static_cast<size_t>(length))) : std::string();
}

// The driver of the nearest device above the tty that has one. Since Linux
// 6.5 a UART's tty hangs off serial-base's "port" and "ctrl" devices, whose
// driver names say nothing; the UART's own driver is above them.
std::string DriverName(const std::string& ttyFolder, const SystemPaths& system) {
    const std::optional<std::string> start = Canonical(ttyFolder + "/device");
    const std::optional<std::string> top = Canonical(system.Sys + "/devices");
    if (!start || !top) return {};
    for (std::string folder = *start; folder.size() > top->size() && folder.starts_with(*top);
         folder = Parent(folder)) {
        const std::string driver = LinkName(folder + "/driver");
        if (!driver.empty() && LinkName(folder + "/subsystem") != "serial-base") return driver;
    }
    return {};
}

void ReadById(PortIdentity& identity, const SystemPaths& system) {
    const std::optional<std::string> device = Canonical(identity.Device);
    if (!device) return;
    const std::string folder = system.Dev + "/serial/by-id";
    DIR* entries = opendir(folder.c_str());
    if (entries == nullptr) return;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (Canonical(folder + "/" + name) == device) {
            identity.ById = folder + "/" + name;
            break;
        }
    }
    closedir(entries);
}

}  // namespace

void ReadSysfsIdentity(PortIdentity& identity, const SystemPaths& system) {
    if (identity.ById.empty()) ReadById(identity, system);
    const std::optional<std::string> tty = TtyFolder(identity.Device, system);
    if (!tty) return;

    SetIfEmpty(identity.Driver, DriverName(*tty, system));

    const std::optional<std::string> usb = UsbDeviceFolder(*tty, system);
    if (!usb) return;
    SetIfEmpty(identity.VendorId, ReadAttribute(*usb + "/idVendor"));
    SetIfEmpty(identity.ProductId, ReadAttribute(*usb + "/idProduct"));
    SetIfEmpty(identity.Manufacturer, ReadAttribute(*usb + "/manufacturer"));
    SetIfEmpty(identity.Product, ReadAttribute(*usb + "/product"));
    SetIfEmpty(identity.SerialNumber, ReadAttribute(*usb + "/serial"));
}

}  // namespace pellor
