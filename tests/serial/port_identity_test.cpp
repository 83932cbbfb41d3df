// Port identity read from a fake sysfs and /dev laid out as the kernel and
// udev make them (tests/data/fake_system).
#include "port_identity.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace pellor::test {
namespace {

// Links are followed in what is read, so the expected paths are followed too.
const std::string FakeRoot = std::filesystem::canonical(PELLOR_TEST_DATA_DIR "/fake_system").string();

// Points all three roots into the fake tree, so that the adapters plugged into the machine running
// the test cannot change the result.
SystemPaths FakeSystem() {
    SystemPaths system;
    system.Sys = FakeRoot + "/sys";
    system.Dev = FakeRoot + "/dev";
    system.Run = FakeRoot + "/run";
    return system;
}

TEST(PortIdentity, ReadsAdaptersFromSysfsAndById) {
    // An empty string means the field must come back empty. The ttyUSB1 row has no manufacturer
    // although its by-id name starts with "usb-1a86", so that part of the name must not end up in
    // Manufacturer. ttyS0 is no USB device and has only a driver.
    struct Row {
        const char* Node;
        const char* ById;  // under dev/serial/by-id
        const char* VendorId;
        const char* ProductId;
        const char* Manufacturer;
        const char* Product;
        const char* SerialNumber;
        const char* Driver;
    };
    const Row rows[] = {
        {"ttyUSB0", "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "0403", "6001", "FTDI", "FT232R USB UART",
         "A10K3XYZ", "ftdi_sio"},
        {"ttyUSB1", "usb-1a86_USB_Serial-if00-port0", "1a86", "7523", "", "USB Serial", "", "ch341-uart"},
        {"ttyACM0", "usb-Example_Labs_CDC_Serial_0001-if00", "1209", "c0de", "Example Labs", "CDC Serial",
         "0001", "cdc_acm"},
        {"ttyS0", "", "", "", "", "", "", "serial8250"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Node);
        const std::string node = FakeRoot + "/dev/" + row.Node;
        const PortIdentity identity = ReadPortIdentity(node, FakeSystem());
        EXPECT_EQ(identity.Path, node);
        EXPECT_EQ(identity.Device, node);
        // With no link expected, the whole field must be empty, not the bare by-id folder.
        EXPECT_EQ(identity.ById, *row.ById ? FakeRoot + "/dev/serial/by-id/" + row.ById : "");
        EXPECT_EQ(identity.VendorId, row.VendorId);
        EXPECT_EQ(identity.ProductId, row.ProductId);
        EXPECT_EQ(identity.Manufacturer, row.Manufacturer);
        EXPECT_EQ(identity.Product, row.Product);
        EXPECT_EQ(identity.SerialNumber, row.SerialNumber);
        EXPECT_EQ(identity.Driver, row.Driver);
    }
}

// Looks a port up by number: 40 is found through the link COM40. Path keeps the link itself, while
// Device and everything read from sysfs belong to its target, ttyUSB0.
TEST(PortIdentity, FollowsAPortsFolderLinkToTheDevice) {
    TempFolder ports;
    const std::string adapter = FakeRoot + "/dev/ttyUSB0";
    ASSERT_EQ(symlink(adapter.c_str(), (ports.Path() + "/COM40").c_str()), 0);
    setenv("PELLOR_PORTS_DIR", ports.Path().c_str(), 1);
    const std::optional<PortIdentity> identity = ReadPortIdentity(40, FakeSystem());
    // Unset before the first assertion after the read, because a failed ASSERT returns at once and
    // would leave the variable to later tests in the same process.
    unsetenv("PELLOR_PORTS_DIR");

    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->Name, "COM40");
    EXPECT_EQ(identity->Path, ports.Path() + "/COM40");
    EXPECT_EQ(identity->Device, adapter);
    EXPECT_EQ(identity->SerialNumber, "A10K3XYZ");
    EXPECT_EQ(IdentityKey(*identity),
              FakeRoot + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
}

// The terminal has no entry in the fake tree, so every field but the two paths stays empty. That
// includes the port name, since a read by path rather than by number does not set one.
TEST(PortIdentity, APseudoTerminalHasOnlyItsDevice) {
    FarEnd line;
    const PortIdentity identity = ReadPortIdentity(line.Path(), FakeSystem());
    EXPECT_EQ(identity.Device, line.Path());
    for (const IdentityField& field : IdentityFields(identity)) {
        SCOPED_TRACE(field.Key);
        if (field.Key != "path" && field.Key != "device") {
            EXPECT_EQ(field.Value, "");
        }
    }
    EXPECT_EQ(DescribeAdapter(identity), "");
    // With neither a by-id link nor USB ids to go on, the key falls back to the device's path.
    EXPECT_EQ(IdentityKey(identity), line.Path());
}

TEST(PortIdentity, FieldsAndOneLineDescription) {
    PortIdentity identity = ReadPortIdentity(FakeRoot + "/dev/ttyUSB0", FakeSystem());
    // Set by hand, as the read by path leaves the name empty.
    identity.Name = "COM33";
    const std::vector<IdentityField> fields = IdentityFields(identity);
    std::vector<std::string_view> keys;
    for (const IdentityField& field : fields) keys.push_back(field.Key);
    // Comparing whole vectors checks the order of the keys too, so a field added, dropped or moved
    // fails here.
    EXPECT_EQ(keys,
              (std::vector<std::string_view>{"port", "path", "device", "by_id", "vendor_id", "product_id",
                                             "manufacturer", "product", "serial_number", "driver"}));
    EXPECT_EQ(fields[0].Value, "COM33");
    EXPECT_EQ(DescribeAdapter(identity), "FTDI FT232R USB UART (0403:6001), serial A10K3XYZ, ftdi_sio");

    // Without a by-id link, the USB ids and serial number still find the adapter again.
    identity.ById.clear();
    // The key is built from vendor 0403, product 6001 and the serial number, none of which depends
    // on the ttyUSB number.
    EXPECT_EQ(IdentityKey(identity), "usb:0403:6001:A10K3XYZ");
    // Parts that are missing take their separators with them: no manufacturer means no leading
    // space, and no serial number means no ", serial" before the driver. The serial port below,
    // without USB ids, is described by its driver alone.
    EXPECT_EQ(DescribeAdapter(ReadPortIdentity(FakeRoot + "/dev/ttyUSB1", FakeSystem())),
              "USB Serial (1a86:7523), ch341-uart");
    EXPECT_EQ(DescribeAdapter(ReadPortIdentity(FakeRoot + "/dev/ttyS0", FakeSystem())), "serial8250");
}

}  // namespace
}  // namespace pellor::test
