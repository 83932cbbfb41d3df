// The serial device on Win32 overlapped I/O. The monitor sleeps in one
// WaitForMultipleObjects on the stop event, the write event and a one-byte
// read kept pending on the device: that read completing is the input signal,
// and its failing the hang-up; Read then takes the rest of what has arrived in
// one call. WaitCommEvent is not used: under Wine it cannot wait on a
// pseudo-terminal, and Wine's reads wait for their whole count whatever the
// timeouts, while a one-byte read behaves the same there and on Windows.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "serial_device.h"
#include "utf8.h"

namespace pellor {
namespace {

// What SetupComm asks of the driver for each direction; a frame is 272 bytes.
constexpr DWORD QueueSize = 4096;
// When read timeouts end the pending read with nothing, the next read waits
// this long first, so the loop cannot spin.
constexpr DWORD EmptyReadPause = 10;

HANDLE CreateSignal() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void CloseSignal(HANDLE& event) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
}

int AsInt(DWORD code) { return static_cast<int>(code); }

// The driver's event mask for the watched line events.
DWORD EventMask(LineEvents watched) {
    constexpr std::pair<LineEvent, DWORD> Bits[] = {
        {LineEvent::Received, EV_RXCHAR}, {LineEvent::EventCharacter, EV_RXFLAG},
        {LineEvent::Cts, EV_CTS},         {LineEvent::Break, EV_BREAK},
        {LineEvent::Error, EV_ERR},       {LineEvent::Ring, EV_RING},
    };
    DWORD mask = 0;
    for (const auto& [event, bit] : Bits) {
        if (watched.Has(event)) mask |= bit;
    }
    return mask;
}

DWORD Milliseconds(std::chrono::milliseconds value) {
    return static_cast<DWORD>(std::clamp<int64_t>(value.count(), 0, MAXDWORD));
}

BYTE ParityCode(char parity) {
    switch (parity) {
        case 'O':
            return ODDPARITY;
        case 'E':
            return EVENPARITY;
        case 'M':
            return MARKPARITY;
        case 'S':
            return SPACEPARITY;
        default:
            return NOPARITY;
    }
}

}  // namespace

struct SerialDevice::Handles {
    HANDLE Port = INVALID_HANDLE_VALUE;
    HANDLE StopSignal = nullptr;
    HANDLE WriteSignal = nullptr;
    HANDLE ReadDone = nullptr;   // the pending read's completion
    HANDLE WriteDone = nullptr;  // a write's completion
    // Mirrors the stop event so a drain can check it between bytes without a
    // system call.
    std::atomic<bool> Stopping{false};
    int Error = 0;
    OVERLAPPED ReadRecord{};
    bool ReadPending = false;
    // The byte the pending read brought, until Read hands it out.
    uint8_t Received = 0;
    bool HasReceived = false;
    // Line errors that a status query cleared before TakeLineEvents saw them.
    DWORD LineErrors = 0;
    DWORD ModemStatus = 0;
    bool ModemStatusKnown = false;

    bool IsOpen() const { return Port != INVALID_HANDLE_VALUE; }

    // Starts the read that stays pending until bytes arrive. False, with
    // the outcome, when the device refuses it.
    bool ArmRead(WakeOutcome& failure) {
        ReadRecord = OVERLAPPED{};
        ReadRecord.hEvent = ReadDone;
        if (!ReadFile(Port, &Received, 1, nullptr, &ReadRecord)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                failure = {IsHangUp(AsInt(error)) ? Wake::HangUp : Wake::Failed, AsInt(error)};
                return false;
            }
        }
        // Done at once or not, the event tells when it is over.
        ReadPending = true;
        return true;
    }

    // Ends the pending read; whatever it brought is dropped, as a purge does.
    void CancelRead() {
        if (!ReadPending) return;
        CancelIoEx(Port, &ReadRecord);
        DWORD ignored = 0;
        GetOverlappedResult(Port, &ReadRecord, &ignored, TRUE);
        ReadPending = false;
    }
};

SerialDevice::SerialDevice() : Native(std::make_unique<Handles>()) {}

SerialDevice::~SerialDevice() {
    Close();
    CloseSignal(Native->StopSignal);
    CloseSignal(Native->WriteSignal);
    CloseSignal(Native->ReadDone);
    CloseSignal(Native->WriteDone);
}

bool SerialDevice::PrepareSignals() {
    for (HANDLE* event : {&Native->ReadDone, &Native->WriteDone, &Native->WriteSignal, &Native->StopSignal}) {
        if (*event == nullptr) *event = CreateSignal();
        if (*event == nullptr) {
            Native->Error = AsInt(GetLastError());
            return false;
        }
    }
    ClearSignals();
    return true;
}

void SerialDevice::ClearSignals() {
    Native->Stopping.store(false);
    if (Native->StopSignal != nullptr) ResetEvent(Native->StopSignal);
    if (Native->WriteSignal != nullptr) ResetEvent(Native->WriteSignal);
}

void SerialDevice::RequestStop() {
    Native->Stopping.store(true);
    if (Native->StopSignal != nullptr) SetEvent(Native->StopSignal);
}

bool SerialDevice::StopRequested() const { return Native->Stopping.load(); }

void SerialDevice::RequestWrite() {
    if (Native->WriteSignal != nullptr) SetEvent(Native->WriteSignal);
}

void SerialDevice::ClearWrite() {
    if (Native->WriteSignal != nullptr) ResetEvent(Native->WriteSignal);
}

bool SerialDevice::Open(const std::string& path) {
    Close();
    const std::optional<std::wstring> widePath = win32::WideFromUtf8(path);
    if (!widePath) {
        Native->Error = ERROR_INVALID_NAME;
        return false;
    }
    // Share mode 0: no other program gets the port while we hold it.
    const HANDLE port = CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        Native->Error = AsInt(GetLastError());
        return false;
    }
    // Only a recommendation to the driver; one that ignores it still works.
    SetupComm(port, QueueSize, QueueSize);
    Native->Port = port;
    return true;
}

bool SerialDevice::IsOpen() const { return Native->IsOpen(); }

void SerialDevice::Close() {
    if (!Native->IsOpen()) return;
    Native->CancelRead();
    CloseHandle(Native->Port);
    Native->Port = INVALID_HANDLE_VALUE;
    Native->HasReceived = false;
    Native->LineErrors = 0;
    Native->ModemStatusKnown = false;
}

std::optional<PortOperation> SerialDevice::Configure(const LineSettings& settings,
                                                     const PortTimeouts& timeouts) {
    Handles& native = *Native;
    const auto failed = [&native](PortOperation operation) {
        native.Error = AsInt(GetLastError());
        return operation;
    };
    // As given; all zero, the window's only use, lets the pending read wait
    // for its byte however long the line stays quiet.
    COMMTIMEOUTS driver{};
    driver.ReadIntervalTimeout = Milliseconds(timeouts.ReadInterval);
    driver.ReadTotalTimeoutMultiplier = Milliseconds(timeouts.ReadTotalMultiplier);
    driver.ReadTotalTimeoutConstant = Milliseconds(timeouts.ReadTotalConstant);
    driver.WriteTotalTimeoutMultiplier = Milliseconds(timeouts.WriteTotalMultiplier);
    driver.WriteTotalTimeoutConstant = Milliseconds(timeouts.WriteTotalConstant);
    if (!SetCommTimeouts(native.Port, &driver)) return failed(PortOperation::SetTimeouts);

    if (!SetCommMask(native.Port, EventMask(settings.Watched))) return failed(PortOperation::WatchEvents);
    // Line events are found when the monitor wakes: the errors the driver
    // collected, and the modem lines against where they stand now.
    DWORD errors = 0;
    ClearCommError(native.Port, &errors, nullptr);
    native.LineErrors = 0;
    native.ModemStatusKnown = GetCommModemStatus(native.Port, &native.ModemStatus) != FALSE;

    DCB state{};
    state.DCBlength = sizeof(DCB);
    if (!GetCommState(native.Port, &state)) return failed(PortOperation::ReadSettings);
    state.BaudRate = settings.BaudRate;
    state.ByteSize = settings.DataBits;
    state.StopBits = settings.StopBits;  // 0, 1 and 2 are the driver's own codes
    state.Parity = ParityCode(settings.Parity);
    state.fParity = state.Parity != NOPARITY;
    state.EvtChar = static_cast<char>(EventCharacter);
    state.fRtsControl = RTS_CONTROL_ENABLE;  // on while open, no flow control
    // Left on, one framing error would fail every later read until cleared,
    // and a failed read means the device is gone.
    state.fAbortOnError = FALSE;
    state.fBinary = TRUE;
    if (!SetCommState(native.Port, &state)) return failed(PortOperation::ApplySettings);
    return std::nullopt;
}

void SerialDevice::Purge() {
    if (!Native->IsOpen()) return;
    Native->CancelRead();
    Native->HasReceived = false;
    PurgeComm(Native->Port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

WakeOutcome SerialDevice::Wait(bool watchDevice, bool watchInput) {
    Handles& native = *Native;
    HANDLE handles[3] = {native.StopSignal, native.WriteSignal, native.ReadDone};
    DWORD count = 2;
    if (watchDevice && watchInput && native.IsOpen()) {
        // The last read's byte still waits: only a stop or a write comes first.
        if (native.HasReceived) {
            const DWORD ready = WaitForMultipleObjects(2, handles, FALSE, 0);
            if (ready == WAIT_OBJECT_0) return {Wake::Stop, 0};
            if (ready == WAIT_OBJECT_0 + 1) return {Wake::Write, 0};
            return {Wake::Input, 0};
        }
        WakeOutcome failure;
        if (!native.ReadPending && !native.ArmRead(failure)) return failure;
        count = 3;
    }
    for (;;) {
        const DWORD ready = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (ready == WAIT_OBJECT_0) return {Wake::Stop, 0};
        if (ready == WAIT_OBJECT_0 + 1) return {Wake::Write, 0};
        if (ready != WAIT_OBJECT_0 + 2) return {Wake::Failed, AsInt(GetLastError())};

        native.ReadPending = false;
        DWORD got = 0;
        if (!GetOverlappedResult(native.Port, &native.ReadRecord, &got, FALSE)) {
            const DWORD error = GetLastError();
            return {IsHangUp(AsInt(error)) ? Wake::HangUp : Wake::Failed, AsInt(error)};
        }
        if (got > 0) {
            native.HasReceived = true;
            return {Wake::Input, 0};
        }
        // The driver's read timeout ran out with nothing: read again.
        const DWORD paused = WaitForMultipleObjects(2, handles, FALSE, EmptyReadPause);
        if (paused == WAIT_OBJECT_0) return {Wake::Stop, 0};
        if (paused == WAIT_OBJECT_0 + 1) return {Wake::Write, 0};
        WakeOutcome failure;
        if (!native.ArmRead(failure)) return failure;
    }
}

IoOutcome SerialDevice::Read(uint8_t* buffer, size_t capacity) {
    Handles& native = *Native;
    if (!native.HasReceived || capacity == 0) return {IoResult::Empty, 0, 0};
    buffer[0] = native.Received;
    native.HasReceived = false;
    size_t count = 1;
    // The rest of what has arrived, in one read that cannot wait: it asks for
    // no more than the driver holds.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(native.Port, &errors, &status)) return {IoResult::Done, count, 0};
    native.LineErrors |= errors;
    const DWORD more = static_cast<DWORD>(std::min<size_t>(status.cbInQue, capacity - count));
    if (more == 0) return {IoResult::Done, count, 0};
    OVERLAPPED record{};
    record.hEvent = native.ReadDone;
    DWORD got = 0;
    // A failure here shows again on the next pending read, which reports it.
    if (ReadFile(native.Port, buffer + count, more, nullptr, &record) || GetLastError() == ERROR_IO_PENDING) {
        if (GetOverlappedResult(native.Port, &record, &got, TRUE)) count += got;
    }
    return {IoResult::Done, count, 0};
}

IoOutcome SerialDevice::Write(const uint8_t* bytes, size_t count,
                              std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    Handles& native = *Native;
    const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    size_t sent = 0;
    bool waited = false;
    while (sent < count) {
        OVERLAPPED record{};
        record.hEvent = native.WriteDone;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - sent, MAXDWORD));
        if (!WriteFile(native.Port, bytes + sent, chunk, nullptr, &record)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return {waited ? IoResult::FailedWaiting : IoResult::Failed, 0, AsInt(error)};
            waited = true;
            DWORD timeout = INFINITE;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                timeout = static_cast<DWORD>(std::clamp<int64_t>(left, 0, INFINITE - 1));
            }
            HANDLE handles[2] = {native.StopSignal, native.WriteDone};
            const DWORD ready = WaitForMultipleObjects(2, handles, FALSE, timeout);
            if (ready != WAIT_OBJECT_0 + 1) {
                const DWORD waitError = ready == WAIT_FAILED ? GetLastError() : ERROR_TIMEOUT;
                CancelIoEx(native.Port, &record);
                DWORD ignored = 0;
                GetOverlappedResult(native.Port, &record, &ignored, TRUE);
                if (ready == WAIT_OBJECT_0) return {IoResult::Stopped, 0, 0};
                return {IoResult::FailedWaiting, 0, AsInt(waitError)};
            }
        }
        DWORD done = 0;
        if (!GetOverlappedResult(native.Port, &record, &done, FALSE))
            return {waited ? IoResult::FailedWaiting : IoResult::Failed, 0, AsInt(GetLastError())};
        // Success with nothing moved is a driver's own write timeout.
        if (done == 0) return {IoResult::FailedWaiting, 0, ERROR_TIMEOUT};
        sent += done;
    }
    return {IoResult::Done, 0, 0};
}

LineEvents SerialDevice::TakeLineEvents() {
    Handles& native = *Native;
    LineEvents events;
    DWORD errors = 0;
    ClearCommError(native.Port, &errors, nullptr);
    errors |= native.LineErrors;
    native.LineErrors = 0;
    if ((errors & CE_BREAK) != 0) events.Add(LineEvent::Break);
    if ((errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_RXOVER)) != 0) events.Add(LineEvent::Error);
    DWORD status = 0;
    if (native.ModemStatusKnown && GetCommModemStatus(native.Port, &status)) {
        if (((status ^ native.ModemStatus) & MS_CTS_ON) != 0) events.Add(LineEvent::Cts);
        if ((status & MS_RING_ON) != 0 && (native.ModemStatus & MS_RING_ON) == 0) events.Add(LineEvent::Ring);
        native.ModemStatus = status;
    }
    return events;
}

int SerialDevice::LastError() const { return Native->Error; }

bool SerialDevice::IsHangUp(int code) {
    // What a removed USB adapter or a closed far end gives, by driver.
    switch (static_cast<DWORD>(code)) {
        case ERROR_BROKEN_PIPE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE:
        case ERROR_INVALID_HANDLE:
            return true;
        default:
            return false;
    }
}

}  // namespace pellor
