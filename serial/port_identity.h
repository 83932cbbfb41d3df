// What people know a serial port by: its device, its stable by-id name and,
// for a USB adapter, the ids and names the adapter reports. One home for the
// window's tooltips and the port list of pellor-flash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_paths.h"

namespace pellor {

struct PortIdentity {
    std::string Name;          // "COM<n>"; empty when read by path
    std::string Path;          // what the name resolves to: a ports-folder entry or a device
    std::string Device;        // the device node behind Path, links followed
    std::string ById;          // its link under /dev/serial/by-id, when udev made one
    std::string VendorId;      // USB adapters only: four hex digits
    std::string ProductId;     // four hex digits
    std::string Manufacturer;  // as the adapter names its maker
    std::string Product;
    std::string SerialNumber;
    std::string Driver;  // the kernel driver: ftdi_sio, cdc_acm, serial8250, ...

    bool IsUsb() const { return !VendorId.empty(); }
};

// Everything known of the device at path: from udev's database where udev
// runs, from sysfs otherwise. Fields that cannot be found stay empty.
PortIdentity ReadPortIdentity(const std::string& path, const SystemPaths& system = {});
// The same for port number n, with Name set; nothing when n resolves to no path.
std::optional<PortIdentity> ReadPortIdentity(int32_t portNumber, const SystemPaths& system = {});

struct IdentityField {
    std::string_view Key;  // stable snake_case, for JSON keys and column heads
    std::string Value;     // empty when not known
};

// Every field, always in this order: port, path, device, by_id, vendor_id,
// product_id, manufacturer, product, serial_number, driver.
std::vector<IdentityField> IdentityFields(const PortIdentity& identity);

// "FTDI FT232R USB UART (0403:6001), serial A10K3XYZ, ftdi_sio": the adapter
// in one line; the driver alone for a port that is not USB, empty when
// nothing is known.
std::string DescribeAdapter(const PortIdentity& identity);

// What stays the same when an adapter comes back under another number: its
// by-id name, else its USB ids and serial number, else its path.
std::string IdentityKey(const PortIdentity& identity);

}  // namespace pellor
