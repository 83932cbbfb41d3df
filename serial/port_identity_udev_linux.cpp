// The port identity from udev's database: the by-id link udev made, and the
// hardware database's names for an adapter that reports none itself.
#include <libudev.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>

#include "port_identity_readers.h"

namespace pellor {
namespace {

// One deleter serves both handle types, since the overload is chosen by pointer type. unique_ptr
// skips the deleter for a null handle, so a failed udev call needs no cleanup.
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using UdevContext = std::unique_ptr<udev, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;

// A null device and a missing property both give an empty string, which SetIfEmpty then stores
// without effect.
std::string Property(udev_device* device, const char* name) {
    const char* value = device != nullptr ? udev_device_get_property_value(device, name) : nullptr;
    return value != nullptr ? value : "";
}

std::string Attribute(udev_device* device, const char* name) {
    const char* value = device != nullptr ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value != nullptr ? value : "";
}

// The first non-empty value wins, so the order of calls below sets the precedence, and whatever
// the caller already filled in stays.
void SetIfEmpty(std::string& field, std::string value) {
    if (field.empty()) field = std::move(value);
}

}  // namespace

bool UdevDatabasePresent(const SystemPaths& system) {
    struct stat info;
    return stat((system.Run + "/udev/data").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadUdevIdentity(PortIdentity& identity) {
    struct stat info;
    if (stat(identity.Device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const UdevContext context(udev_new());
    if (!context) return false;
    // stat follows links, so a COM<n> link is looked up by the number of the device it leads to,
    // not by its own name.
    const UdevDevice device(udev_device_new_from_devnum(context.get(), 'c', info.st_rdev));
    if (!device) return false;

    // DEVLINKS holds several links separated by spaces; the first under by-id is taken.
    std::istringstream links(Property(device.get(), "DEVLINKS"));
    for (std::string link; links >> link;) {
        if (link.starts_with("/dev/serial/by-id/")) {
            SetIfEmpty(identity.ById, link);
            break;
        }
    }
    SetIfEmpty(identity.Driver, Property(device.get(), "ID_USB_DRIVER"));
    // The parent is owned by the device and not released separately.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
    // A port without a USB parent still counts as read, with its link and driver kept.
    if (usb == nullptr) return true;
    SetIfEmpty(identity.VendorId, Attribute(usb, "idVendor"));
    SetIfEmpty(identity.ProductId, Attribute(usb, "idProduct"));
    SetIfEmpty(identity.Manufacturer, Attribute(usb, "manufacturer"));
    SetIfEmpty(identity.Product, Attribute(usb, "product"));
    SetIfEmpty(identity.SerialNumber, Attribute(usb, "serial"));
    // The database names come after the adapter's own strings and only fill gaps: with an empty
    // "manufacturer" but a "product" present, only the manufacturer is taken from here.
    SetIfEmpty(identity.Manufacturer, Property(device.get(), "ID_VENDOR_FROM_DATABASE"));
    SetIfEmpty(identity.Product, Property(device.get(), "ID_MODEL_FROM_DATABASE"));
    return true;
}

}  // namespace pellor
