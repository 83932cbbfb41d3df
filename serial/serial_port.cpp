#include "serial_port.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "port_names.h"

namespace pellor {
namespace {

constexpr size_t ReadChunk = 256;  // bytes taken from the driver per read

// How often a waiting Close or Open runs the owner's pending calls.
constexpr std::chrono::milliseconds DeliveryPeriod{10};
// Pause after a failed wait, so a wait that keeps failing cannot spin.
constexpr std::chrono::milliseconds FailedWaitPause{100};

// The order in which simultaneous line events are sent.
constexpr LineEvent NotifiedEvents[] = {
    LineEvent::Cts, LineEvent::EventCharacter, LineEvent::Break, LineEvent::Error, LineEvent::Ring,
};

}  // namespace

SerialPort::~SerialPort() {
    StopMonitor(false);
    std::lock_guard guard(Lock);
    Device.Close();
}

bool SerialPort::Open(SerialPortOwner* owner, int32_t portNumber, const LineSettings& settings,
                      const PortTimeouts& timeouts) {
    StopMonitor(true);
    OpenError = 0;
    if (!Device.PrepareSignals()) {
        OpenError = Device.LastError();
        return false;
    }
    Owner = owner;

    {
        std::lock_guard guard(PendingLock);
        WriteBuffer.reset(new (std::nothrow) uint8_t[settings.WriteBufferSize]);
        SendBuffer.reset(new (std::nothrow) uint8_t[settings.WriteBufferSize]);
        WriteBufferSize = WriteBuffer && SendBuffer ? settings.WriteBufferSize : 0;
        PendingLength = 0;
    }
    PortNumber = portNumber;
    Watched = settings.Watched;
    Timeouts = timeouts;

    std::optional<PortOperation> failed;
    int configureError = 0;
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
        failed = Device.Configure(settings, Timeouts);
        if (failed) configureError = Device.LastError();
        Device.Purge();
    }
    if (failed) ReportFault(*failed, configureError);
    return true;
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
        const WakeOutcome wake = Device.Wait(!deviceGone, Watched.Has(LineEvent::Received));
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
                ReportDeviceGone(PortOperation::Wait, wake.Error);
                break;
            case Wake::Failed:
                if (!waitFailureShown) ReportFault(PortOperation::Wait, wake.Error);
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
    if (outcome.Result != IoResult::Failed && outcome.Result != IoResult::FailedWaiting) return;
    const PortOperation operation =
        outcome.Result == IoResult::FailedWaiting ? PortOperation::FinishWrite : PortOperation::Write;
    deviceGone = SerialDevice::IsHangUp(outcome.Error);
    if (deviceGone)
        ReportDeviceGone(operation, outcome.Error);
    else
        ReportFault(operation, outcome.Error);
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
        ReportDeviceGone(PortOperation::Read, outcome.Error);
        return;
    }
    LineEvents events;
    for (size_t i = 0; i < outcome.Count; ++i) {
        if (Device.StopRequested()) return;  // the rest goes with the port, as on a closed device
        if (buffer[i] == EventCharacter) events.Add(LineEvent::EventCharacter);
        if (Owner != nullptr) Owner->ConsumeByte(buffer[i]);
    }
    {
        std::lock_guard guard(Lock);
        events |= Device.TakeLineEvents();
    }
    NotifyLineEvents(events);
}

void SerialPort::NotifyLineEvents(LineEvents events) {
    if (Owner == nullptr) return;
    for (const LineEvent event : NotifiedEvents) {
        if (events.Has(event) && Watched.Has(event) && !Device.StopRequested())
            Owner->NotifyLineEvent(event, PortNumber);
    }
}

void SerialPort::ReportFault(PortOperation operation, int error) {
    if (Owner != nullptr) Owner->ReportPortFault({operation, error, false, PortNumber});
}

void SerialPort::ReportDeviceGone(PortOperation operation, int error) {
    // The owner hears first that the fault is lasting: the report then waits
    // for the technician, who should not have to close its box for the owner
    // to stop what it was doing.
    if (Owner == nullptr) return;
    Owner->NotifyDeviceGone();
    Owner->ReportPortFault({operation, error, true, PortNumber});
}

std::optional<std::chrono::milliseconds> SerialPort::WriteLimit(size_t count) const {
    if (Timeouts.WriteTotalMultiplier.count() == 0 && Timeouts.WriteTotalConstant.count() == 0)
        return std::nullopt;
    return Timeouts.WriteTotalMultiplier * static_cast<int64_t>(count) + Timeouts.WriteTotalConstant;
}

}  // namespace pellor
