// The serial device on termios and poll(). The stop and write signals are
// eventfds, so the monitor sleeps in one poll() on all three descriptors.
#include "serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <linux/serial.h>

#include "termios_settings.h"

namespace pellor {

struct SerialDevice::Handles {
    int Port = -1;
    int StopSignal = -1;
    int WriteSignal = -1;
    // Mirrors the stop signal so a drain can check it between bytes without a
    // system call.
    std::atomic<bool> Stopping{false};
    int Error = 0;
    bool LowLatencySet = false;  // we switched it on and owe the driver its old flags
    serial_icounter_struct Counts{};
    bool CountsKnown = false;
};

namespace {

bool CreateSignal(int& fd) {
    if (fd >= 0) return true;
    fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd >= 0;
}

void RaiseSignal(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void LowerSignal(int fd) {
    if (fd < 0) return;
    uint64_t value = 0;
    while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

void CloseDescriptor(int& fd) {
    if (fd >= 0) close(fd);  // not retried on EINTR: Linux has released it already
    fd = -1;
}

// Many USB adapters hold received bytes up to 16 ms before passing them on,
// which at 115200 baud costs a third of a download's speed. Devices without
// the setting (a pseudo-terminal) refuse, and are left as they are.
bool EnableLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) return false;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void DisableLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

}  // namespace

SerialDevice::SerialDevice() : Native(std::make_unique<Handles>()) {}

SerialDevice::~SerialDevice() {
    Close();
    CloseDescriptor(Native->StopSignal);
    CloseDescriptor(Native->WriteSignal);
}

bool SerialDevice::PrepareSignals() {
    if (!CreateSignal(Native->WriteSignal) || !CreateSignal(Native->StopSignal)) {
        Native->Error = errno;
        return false;
    }
    ClearSignals();
    return true;
}

void SerialDevice::ClearSignals() {
    Native->Stopping.store(false);
    LowerSignal(Native->StopSignal);
    LowerSignal(Native->WriteSignal);
}

void SerialDevice::RequestStop() {
    Native->Stopping.store(true);
    RaiseSignal(Native->StopSignal);
}

bool SerialDevice::StopRequested() const { return Native->Stopping.load(); }

void SerialDevice::RequestWrite() { RaiseSignal(Native->WriteSignal); }

void SerialDevice::ClearWrite() { LowerSignal(Native->WriteSignal); }

bool SerialDevice::Open(const std::string& path) {
    Close();
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Native->Error = errno;
        return false;
    }
    // The lock keeps out other programs that ask for it, root included; the
    // exclusive mode keeps out any other open by an ordinary user.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Native->Error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return false;
    }
    ioctl(fd, TIOCEXCL);
    Native->Port = fd;
    return true;
}

bool SerialDevice::IsOpen() const { return Native->Port >= 0; }

void SerialDevice::Close() {
    int& fd = Native->Port;
    if (fd < 0) return;
    if (Native->LowLatencySet) DisableLowLatency(fd);
    Native->CountsKnown = false;
    Native->LowLatencySet = false;
    // The exclusive mode belongs to the terminal, not to this descriptor: it
    // would outlive us while anyone else holds the device open.
    ioctl(fd, TIOCNXCL);
    CloseDescriptor(fd);
}

std::optional<PortOperation> SerialDevice::Configure(const LineSettings& settings, const PortTimeouts&) {
    // The timeouts need nothing of the driver: reads take only what is
    // waiting, and each write gets its limit when it is made.
    const int fd = Native->Port;
    // Line events are counted by the driver; keep where the counts stand now.
    Native->CountsKnown = ioctl(fd, TIOCGICOUNT, &Native->Counts) == 0;
    termios next{};
    if (tcgetattr(fd, &next) != 0) {
        Native->Error = errno;
        return PortOperation::ReadSettings;
    }
    // A speed the driver lacks would otherwise leave the line at the old one
    // with nobody told.
    if (!ApplyLineSettings(next, settings)) {
        Native->Error = EINVAL;
        return PortOperation::ApplySettings;
    }
    if (tcsetattr(fd, TCSANOW, &next) != 0) {
        Native->Error = errno;
        return PortOperation::ApplySettings;
    }
    // RTS stays on while the port is open; a device without modem lines
    // refuses, which changes nothing.
    const int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &rts);
    Native->LowLatencySet = EnableLowLatency(fd);
    return std::nullopt;
}

void SerialDevice::Purge() {
    if (Native->Port >= 0) tcflush(Native->Port, TCIOFLUSH);
}

WakeOutcome SerialDevice::Wait(bool watchDevice, bool watchInput) {
    // The device gets no POLLIN when input is not watched, or poll() would
    // never sleep while bytes wait; a hang-up is reported all the same.
    pollfd fds[3] = {
        {Native->StopSignal, POLLIN, 0},
        {Native->WriteSignal, POLLIN, 0},
        {Native->Port, static_cast<short>(watchInput ? POLLIN : 0), 0},
    };
    const nfds_t count = watchDevice && Native->Port >= 0 ? 3 : 2;
    for (;;) {
        const int ready = poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {Wake::Failed, errno};
        }
        if (fds[0].revents != 0) return {Wake::Stop, 0};
        if (fds[1].revents != 0) return {Wake::Write, 0};
        if (count == 3) {
            if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return {Wake::HangUp, (fds[2].revents & POLLNVAL) != 0 ? EBADF : EIO};
            if ((fds[2].revents & POLLIN) != 0) return {Wake::Input, 0};
        }
    }
}

IoOutcome SerialDevice::Read(uint8_t* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = read(Native->Port, buffer, capacity);
        if (got > 0) return {IoResult::Done, static_cast<size_t>(got), 0};
        if (got == 0) return {IoResult::Failed, 0, EIO};  // end of file: the line hung up
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoResult::Empty, 0, 0};
        return {IoResult::Failed, 0, errno};
    }
}

IoOutcome SerialDevice::Write(const uint8_t* bytes, size_t count,
                              std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    size_t sent = 0;
    bool waited = false;
    while (sent < count) {
        const ssize_t done = write(Native->Port, bytes + sent, count - sent);
        if (done > 0) {
            sent += static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;  // a signal, not a fault: the frame is still owed
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return {waited ? IoResult::FailedWaiting : IoResult::Failed, 0, errno};

        // The driver is full: wait for room, or for a stop.
        waited = true;
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return {IoResult::FailedWaiting, 0, ETIMEDOUT};
            timeoutMs = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        }
        pollfd fds[2] = {{Native->StopSignal, POLLIN, 0}, {Native->Port, POLLOUT, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {IoResult::FailedWaiting, 0, errno};
        }
        if (ready == 0) return {IoResult::FailedWaiting, 0, ETIMEDOUT};
        if (fds[0].revents != 0) return {IoResult::Stopped, 0, 0};
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return {IoResult::FailedWaiting, 0, EIO};
    }
    return {IoResult::Done, 0, 0};
}

LineEvents SerialDevice::TakeLineEvents() {
    LineEvents events;
    if (!Native->CountsKnown) return events;
    serial_icounter_struct now{};
    if (ioctl(Native->Port, TIOCGICOUNT, &now) != 0) return events;
    const serial_icounter_struct& before = Native->Counts;
    if (now.cts != before.cts) events.Add(LineEvent::Cts);
    if (now.brk != before.brk) events.Add(LineEvent::Break);
    if (now.frame != before.frame || now.overrun != before.overrun || now.parity != before.parity ||
        now.buf_overrun != before.buf_overrun)
        events.Add(LineEvent::Error);
    if (now.rng != before.rng) events.Add(LineEvent::Ring);
    Native->Counts = now;
    return events;
}

int SerialDevice::LastError() const { return Native->Error; }

bool SerialDevice::IsHangUp(int code) {
    return code == EIO || code == ENXIO || code == ENODEV || code == EBADF;
}

}  // namespace pellor
