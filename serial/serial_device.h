// One open serial device and the two signals that wake its monitor thread,
// for SerialPort. The platform's file behind this header is picked by CMake
// (serial_device_linux.cpp, serial_device_win.cpp); SerialPort holds the
// logic that every platform shares.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "line_settings.h"
#include "port_fault_facts.h"

namespace pellor {

// Why the monitor's wait ended; when several are due, the first wins.
enum class Wake {
    Stop,
    Write,
    Input,
    HangUp,  // the device is gone (adapter unplugged, far end closed)
    Failed,  // the wait itself failed
};

struct WakeOutcome {
    Wake What = Wake::Stop;
    int Error = 0;  // for HangUp and Failed
};

enum class IoResult {
    Done,
    Empty,          // a read found nothing waiting
    Stopped,        // a write gave up because a stop was requested
    Failed,         // the call failed at once
    FailedWaiting,  // the call failed while waiting to complete
};

struct IoOutcome {
    IoResult Result = IoResult::Done;
    size_t Count = 0;  // bytes read
    int Error = 0;     // for the failures
};

class SerialDevice {
public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // The stop and write signals live from the first Open to destruction.
    // Creates the missing ones and clears the rest.
    bool PrepareSignals();
    void ClearSignals();
    void RequestStop();
    bool StopRequested() const;
    void RequestWrite();
    void ClearWrite();

    // Opens the device for this program alone. False when it is missing, held
    // by another program or refused; nothing is held then.
    bool Open(const std::string& path);
    bool IsOpen() const;
    // Restores what Open changed in the driver and releases the device.
    void Close();

    // Sets the line up for Open. A failed step skips the later ones and
    // comes back, with LastError() set; what was set before it stays.
    std::optional<PortOperation> Configure(const LineSettings& settings, const PortTimeouts& timeouts);

    // Drops everything unsent and unread.
    void Purge();

    // Sleeps until a stop, a write request or, when watchDevice, something
    // from the device. Input is only watched when watchInput.
    WakeOutcome Wait(bool watchDevice, bool watchInput);
    // Reads what is waiting, up to capacity bytes; Empty when nothing is.
    IoOutcome Read(uint8_t* buffer, size_t capacity);
    // Writes all count bytes, waiting while the driver is full, for at most
    // limit when one is given. A stop request ends the wait.
    IoOutcome Write(const uint8_t* bytes, size_t count, std::optional<std::chrono::milliseconds> limit);
    // The line events (CTS, break, errors, ring) the driver has counted since
    // Configure or the last call; none where it keeps no counts.
    LineEvents TakeLineEvents();

    int LastError() const;
    // Whether a failed read or write means the device is gone for good.
    static bool IsHangUp(int code);

private:
    struct Handles;
    std::unique_ptr<Handles> Native;
};

}  // namespace pellor
