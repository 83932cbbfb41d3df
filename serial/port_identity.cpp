/*
 * Gathers what is known of a port into one PortIdentity and derives texts from it. Reading by
 * number resolves the path and then reads by path; there, links are followed first, because the
 * readers start from Device. DescribeAdapter and IdentityKey work on the filled struct alone and
 * treat an empty field as not known.
 */
#include "port_identity.h"

#include <filesystem>
#include <system_error>

#include "port_identity_readers.h"
#include "port_names.h"

namespace pellor {
namespace {

// The path with every link followed; the path itself when that fails (a
// dangling link names no device, but its text is still worth showing).
std::string FollowLinks(const std::string& path) {
    // Passing an error code keeps canonical from throwing when the path does not exist.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

}  // namespace

PortIdentity ReadPortIdentity(const std::string& path, const SystemPaths& system) {
    PortIdentity identity;
    identity.Path = path;
    identity.Device = FollowLinks(path);
    // udev's database lives on the real system only; a fake tree is read as sysfs.
    if (system.Sys == SystemPaths{}.Sys && system.Dev == SystemPaths{}.Dev && UdevDatabasePresent(system))
        ReadUdevIdentity(identity);
    // Runs after udev because it fills only fields still empty: what udev found stays, and sysfs
    // closes the gaps.
    ReadSysfsIdentity(identity, system);
    return identity;
}

std::optional<PortIdentity> ReadPortIdentity(int32_t portNumber, const SystemPaths& system) {
    const std::optional<std::string> path = ResolvePortPath(portNumber);
    if (!path) return std::nullopt;
    PortIdentity identity = ReadPortIdentity(*path, system);
    identity.Name = "COM" + std::to_string(portNumber);
    return identity;
}

std::vector<IdentityField> IdentityFields(const PortIdentity& identity) {
    return {
        {"port", identity.Name},
        {"path", identity.Path},
        {"device", identity.Device},
        {"by_id", identity.ById},
        {"vendor_id", identity.VendorId},
        {"product_id", identity.ProductId},
        {"manufacturer", identity.Manufacturer},
        {"product", identity.Product},
        {"serial_number", identity.SerialNumber},
        {"driver", identity.Driver},
    };
}

std::string DescribeAdapter(const PortIdentity& identity) {
    std::string text;
    // Skips an empty part together with its separator, so the text never starts with one. With
    // only a maker, ids and a driver it reads "FTDI (0403:6001), ftdi_sio".
    const auto append = [&text](const std::string& part, const char* separator) {
        if (part.empty()) return;
        if (!text.empty()) text += separator;
        text += part;
    };
    append(identity.Manufacturer, " ");
    append(identity.Product, " ");
    if (identity.IsUsb()) append("(" + identity.VendorId + ":" + identity.ProductId + ")", " ");
    // Tested here because the word "serial" in front would make the part non-empty and get it past
    // append's own check.
    if (!identity.SerialNumber.empty()) append("serial " + identity.SerialNumber, ", ");
    append(identity.Driver, ", ");
    return text;
}

std::string IdentityKey(const PortIdentity& identity) {
    if (!identity.ById.empty()) return identity.ById;
    // The ids alone are shared by all adapters of a model, so without a serial number the path is
    // used instead.
    if (identity.IsUsb() && !identity.SerialNumber.empty())
        return "usb:" + identity.VendorId + ":" + identity.ProductId + ":" + identity.SerialNumber;
    return identity.Path;
}

}  // namespace pellor
