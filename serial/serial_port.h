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

#include "comm_events.h"
#include "command_port.h"
#include "line_settings.h"
#include "port_error.h"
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

    // False, with no box, when the device is missing, busy or refused. A
    // failed configuration step is shown in a box and Open still returns true.
    // The timeouts are in seconds.
    bool Open(SerialPortOwner* owner, int32_t portNumber, uint32_t baudRate, char parity, uint8_t dataBits,
              uint8_t stopBits, uint32_t watchedEvents, uint32_t writeBufferSize, uint32_t readInterval,
              uint32_t readTotalMultiplier, uint32_t readTotalConstant, uint32_t writeTotalMultiplier,
              uint32_t writeTotalConstant);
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
    struct Failure {
        const char* CallName;
        int Error;
    };

    void StopMonitor(bool deliverSends);
    std::optional<Failure> Configure(const LineSettings& settings);
    void MonitorLoop();
    void WriteQueued(bool& deviceGone);
    void DrainInput(bool& deviceGone);
    void NotifyLineEvents(uint32_t events);
    void ReportFailure(const Failure& failure);
    void ReportDeviceGone(const Failure& failure);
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
    uint32_t WatchedEvents = 0;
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
