// The serial transport: it opens a numbered port, runs the monitor thread
// that does every read and write on it, and hands each received byte to its
// owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "command_port.h"
#include "line_events.h"
#include "line_settings.h"
#include "port_fault_facts.h"
#include "serial_device.h"
#include "serial_port_owner.h"

namespace pellor {

class SerialPort : public CommandPort {
public:
    SerialPort() = default;
    // Stops the monitor without running the owner's pending calls: close the
    // port before the owner goes away.
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False, with nothing reported, when the device is missing, busy or
    // refused. A failed configuration step is reported to the owner as a
    // fault and Open still returns true.
    bool Open(SerialPortOwner* owner, int32_t portNumber, const LineSettings& settings,
              const PortTimeouts& timeouts = {});
    // The system's error code (errno) from the last Open that returned
    // false, for telling the user why; 0 after one that opened the device.
    int LastOpenError() const { return OpenError; }
    // Once after each successful Open.
    bool BeginMonitor();
    // Starts the monitor thread on body, throwing std::system_error when the
    // system cannot, as std::thread does. Tests put in one that fails.
    using MonitorStarter = std::function<std::thread(std::function<void()> body)>;
    void SetMonitorStarter(MonitorStarter starter) { StartMonitor = std::move(starter); }
    bool IsOpen() const override;
    // A count outside 1..write-buffer size is ignored.
    void QueueWrite(const uint8_t* bytes, int32_t count) override;
    // Returns when the monitor has ended; runs the owner's pending calls
    // meanwhile. Safe to call twice.
    void Close();

private:
    void StopMonitor(bool deliverSends);
    void MonitorLoop();
    void WriteQueued(bool& deviceGone);
    void DrainInput(bool& deviceGone);
    void NotifyLineEvents(LineEvents events);
    void ReportFault(PortOperation operation, int error);
    void ReportDeviceGone(PortOperation operation, int error);
    std::optional<std::chrono::milliseconds> WriteLimit(size_t count) const;

    MonitorStarter StartMonitor;  // empty: a plain std::thread
    std::thread Monitor;
    // Serialises the device's I/O calls; never held across a call into the
    // owner.
    std::mutex Lock;
    std::atomic<bool> Running{false};
    std::mutex RunningMutex;
    std::condition_variable RunningChanged;
    SerialDevice Device;
    SerialPortOwner* Owner = nullptr;
    int32_t PortNumber = 0;
    int OpenError = 0;
    LineEvents Watched;
    PortTimeouts Timeouts;
    // QueueWrite fills WriteBuffer; the monitor copies it to SendBuffer before
    // sending, so a frame queued during a slow write cannot tear the one
    // going out.
    std::mutex PendingLock;
    std::unique_ptr<uint8_t[]> WriteBuffer;
    std::unique_ptr<uint8_t[]> SendBuffer;
    uint32_t WriteBufferSize = 0;
    int32_t PendingLength = 0;
};

}  // namespace pellor
