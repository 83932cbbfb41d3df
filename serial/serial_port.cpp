#include "serial_port.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "port_names.h"
#include "system_error_text.h"

namespace pellor {
namespace {

constexpr size_t ReadChunk = 256;  // bytes taken from the driver per read

// How often a waiting Close or Open runs the owner's pending calls.
constexpr std::chrono::milliseconds DeliveryPeriod{10};
// Pause after a failed wait, so a wait that keeps failing cannot spin.
constexpr std::chrono::milliseconds FailedWaitPause{100};

std::chrono::milliseconds Seconds(uint32_t value) {
    return std::chrono::milliseconds(static_cast<int64_t>(value) * 1000);
}

struct EventRow {
    uint32_t Bit;
    LineEvent Event;
};

// The order in which simultaneous line events are sent.
constexpr EventRow LineEventRows[] = {
    {EvCts, LineEvent::Cts},   {EvRxFlag, LineEvent::RxFlag}, {EvBreak, LineEvent::Break},
    {EvErr, LineEvent::Error}, {EvRing, LineEvent::Ring},
};

}  // namespace

SerialPort::~SerialPort() {
    StopMonitor(false);
    std::lock_guard guard(Lock);
    Device.Close();
}

bool SerialPort::Open(SerialPortOwner* owner, int32_t portNumber, uint32_t baudRate, char parity,
                      uint8_t dataBits, uint8_t stopBits, uint32_t watchedEvents, uint32_t writeBufferSize,
                      uint32_t readInterval, uint32_t readTotalMultiplier, uint32_t readTotalConstant,
                      uint32_t writeTotalMultiplier, uint32_t writeTotalConstant) {
    StopMonitor(true);
    OpenError = 0;
    if (!Device.PrepareSignals()) {
        OpenError = Device.LastError();
        return false;
    }
    Owner = owner;

    {
        std::lock_guard guard(PendingLock);
        WriteBuffer.reset(new (std::nothrow) uint8_t[writeBufferSize]);
        SendBuffer.reset(new (std::nothrow) uint8_t[writeBufferSize]);
        WriteBufferSize = WriteBuffer && SendBuffer ? writeBufferSize : 0;
        PendingLength = 0;
    }
    PortNumber = portNumber;
    WatchedEvents = watchedEvents;
    Timeouts = {Seconds(readInterval), Seconds(readTotalMultiplier), Seconds(readTotalConstant),
                Seconds(writeTotalMultiplier), Seconds(writeTotalConstant)};

    std::optional<Failure> failure;
    {
        std::lock_guard guard(Lock);
        Device.Close();
        const std::optional<std::string> path = ResolvePortPath(portNumber);
        // The window says so in its own box, with the reason kept here.
        if (!path) {
            OpenError = ENOENT;
            return false;
        }
        if (!Device.Open(*path)) {
            OpenError = Device.LastError();
            return false;
        }
        failure = Configure({baudRate, parity, dataBits, stopBits});
        Device.Purge();
    }
    if (failure) ReportFailure(*failure);
    return true;
}

std::optional<SerialPort::Failure> SerialPort::Configure(const LineSettings& settings) {
    // A failed step skips the later ones and leaves the port open with what
    // was set before it.
    if (!Device.SetTimeouts(Timeouts)) return Failure{"SetCommTimeouts()", Device.LastError()};
    if (!Device.SetEventMask(WatchedEvents)) return Failure{"SetCommMask()", Device.LastError()};
    if (!Device.GetState()) return Failure{"GetCommState()", Device.LastError()};
    // A speed the driver lacks would otherwise leave the line at the old one
    // with nobody told.
    if (!Device.SetState(settings)) return Failure{"SetCommState()", Device.LastError()};
    return std::nullopt;
}

bool SerialPort::BeginMonitor() {
    if (Monitor.joinable() || !Device.IsOpen()) return false;
    Running.store(true);
    try {
        auto body = [this] { MonitorLoop(); };
        Monitor = StartMonitor ? StartMonitor(body) : std::thread(body);
    } catch (const std::system_error&) {
        Running.store(false);
        return false;
    }
    return true;
}

bool SerialPort::IsOpen() const { return Device.IsOpen(); }

void SerialPort::QueueWrite(const uint8_t* bytes, int32_t count) {
    {
        std::lock_guard guard(PendingLock);
        if (bytes == nullptr || count <= 0 || static_cast<uint32_t>(count) > WriteBufferSize) return;
        std::memcpy(WriteBuffer.get(), bytes, static_cast<size_t>(count));
        PendingLength = count;
    }
    Device.RequestWrite();
}

void SerialPort::Close() {
    StopMonitor(true);
    {
        std::lock_guard guard(Lock);
        Device.Close();
    }
    Device.ClearSignals();
}

void SerialPort::StopMonitor(bool deliverSends) {
    if (!Monitor.joinable()) return;
    Device.RequestStop();
    std::unique_lock lock(RunningMutex);
    while (Running.load()) {
        // The monitor may be blocked in a call that only the owner's thread,
        // which is this one, can complete.
        if (deliverSends && Owner != nullptr) {
            lock.unlock();
            Owner->DeliverPendingSends();
            lock.lock();
        }
        RunningChanged.wait_for(lock, DeliveryPeriod, [this] { return !Running.load(); });
    }
    lock.unlock();
    // A pending call run above may have closed the port already.
    if (Monitor.joinable()) Monitor.join();
}

void SerialPort::MonitorLoop() {
    {
        std::lock_guard guard(Lock);
        Device.Purge();
    }
    // A device that hung up fails on every call: it is reported once and
    // then left alone until Close.
    bool deviceGone = false;
    bool waitFailureShown = false;
    for (;;) {
        const WakeOutcome wake = Device.Wait(!deviceGone, (WatchedEvents & EvRxChar) != 0);
        if (wake.What == Wake::Stop) break;
        switch (wake.What) {
            case Wake::Write:
                WriteQueued(deviceGone);
                break;
            case Wake::Input:
                DrainInput(deviceGone);
                break;
            case Wake::HangUp:
                deviceGone = true;
                ReportDeviceGone({"WaitCommEvent()", wake.Error});
                break;
            case Wake::Failed:
                if (!waitFailureShown) ReportFailure({"WaitCommEvent()", wake.Error});
                waitFailureShown = true;
                std::this_thread::sleep_for(FailedWaitPause);
                break;
            case Wake::Stop:
                break;
        }
    }
    {
        std::lock_guard guard(RunningMutex);
        Running.store(false);
    }
    RunningChanged.notify_all();
}

void SerialPort::WriteQueued(bool& deviceGone) {
    Device.ClearWrite();
    size_t length = 0;
    {
        // Taken, not copied: a second wake for the same frame sends nothing.
        std::lock_guard guard(PendingLock);
        length = static_cast<size_t>(PendingLength);
        PendingLength = 0;
        if (length > 0) std::memcpy(SendBuffer.get(), WriteBuffer.get(), length);
    }
    if (deviceGone || length == 0) return;
    IoOutcome outcome;
    {
        std::lock_guard guard(Lock);
        // Bytes not read yet belong to an earlier exchange.
        Device.Purge();
        outcome = Device.Write(SendBuffer.get(), length, WriteLimit(length));
    }
    Failure failure{"WriteFile()", outcome.Error};
    if (outcome.Result == IoResult::FailedWaiting)
        failure.CallName = "GetOverlappedResults() in WriteFile()";
    else if (outcome.Result != IoResult::Failed)
        return;
    deviceGone = SerialDevice::IsHangUp(outcome.Error);
    if (deviceGone)
        ReportDeviceGone(failure);
    else
        ReportFailure(failure);
}

void SerialPort::DrainInput(bool& deviceGone) {
    // One read per wake: the next wait puts a stop or a queued write ahead of
    // the rest of a long burst.
    uint8_t buffer[ReadChunk];
    if (Device.StopRequested()) return;
    IoOutcome outcome;
    {
        std::lock_guard guard(Lock);
        outcome = Device.Read(buffer, sizeof buffer);
    }
    if (outcome.Result == IoResult::Empty) return;
    if (outcome.Result != IoResult::Done) {
        // A terminal's reads fail only when it is gone.
        deviceGone = true;
        ReportDeviceGone({"ReadFile()", outcome.Error});
        return;
    }
    uint32_t events = 0;
    for (size_t i = 0; i < outcome.Count; ++i) {
        if (Device.StopRequested()) return;  // the rest goes with the port, as on a closed device
        if (buffer[i] == EventCharacter) events |= EvRxFlag;
        if (Owner != nullptr) Owner->ConsumeByte(buffer[i]);
    }
    {
        std::lock_guard guard(Lock);
        events |= Device.TakeLineEvents();
    }
    NotifyLineEvents(events);
}

void SerialPort::NotifyLineEvents(uint32_t events) {
    if (Owner == nullptr) return;
    for (const EventRow& row : LineEventRows) {
        if ((events & WatchedEvents & row.Bit) != 0 && !Device.StopRequested())
            Owner->NotifyLineEvent(row.Event, PortNumber);
    }
}

void SerialPort::ReportFailure(const Failure& failure) {
    if (Owner != nullptr)
        Owner->ShowPortError(ComposePortError(failure.CallName, SystemErrorText(failure.Error), PortNumber));
}

void SerialPort::ReportDeviceGone(const Failure& failure) {
    // The owner hears first that the fault is lasting: the box then waits
    // for the technician, who should not have to close it for the owner to
    // stop what it was doing.
    if (Owner != nullptr) Owner->NotifyDeviceGone();
    ReportFailure(failure);
}

std::optional<std::chrono::milliseconds> SerialPort::WriteLimit(size_t count) const {
    if (Timeouts.WriteTotalMultiplier.count() == 0 && Timeouts.WriteTotalConstant.count() == 0)
        return std::nullopt;
    return Timeouts.WriteTotalMultiplier * static_cast<int64_t>(count) + Timeouts.WriteTotalConstant;
}

}  // namespace pellor
