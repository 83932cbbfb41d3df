// pellor-flash on Windows: the console for terminals and Ctrl-C, the secure
// time conversions, and CreateFile's answer for a busy port.
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <mutex>

#include "platform.h"

namespace pellor::flash {
namespace {

std::mutex WatchMutex;
std::function<void(int)>* OnStop = nullptr;  // under WatchMutex

// The system runs this on a thread of its own, not inside an interrupted
// one, so passing the stop on is safe here.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        signal = SIGINT;
    else if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT || event == CTRL_LOGOFF_EVENT)
        signal = SIGTERM;
    else
        return FALSE;
    std::lock_guard lock(WatchMutex);
    if (OnStop == nullptr) return FALSE;
    (*OnStop)(signal);
    return TRUE;
}

}  // namespace

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool StandardOutputIsTerminal() {
    if (_isatty(_fileno(stdout)) == 0) return false;
    // The live lines need the console to take escape sequences; a console
    // too old for them gets one line per event instead.
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode) ||
        !SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT))
        return false;
    SetConsoleOutputCP(CP_UTF8);
    return true;
}

std::optional<int> TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
    return static_cast<int>(info.srWindow.Right - info.srWindow.Left + 1);
}

struct StopSignals::Watch {
    std::function<void(int)> Handler;
};

StopSignals::StopSignals(std::function<void(int signal)> onStop) : Active(std::make_unique<Watch>()) {
    Active->Handler = std::move(onStop);
    {
        std::lock_guard lock(WatchMutex);
        OnStop = &Active->Handler;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard lock(WatchMutex);
    OnStop = nullptr;
}

std::tm LocalTime(std::time_t moment) {
    std::tm result{};
    localtime_s(&result, &moment);
    return result;
}

std::tm UtcTime(std::time_t moment) {
    std::tm result{};
    gmtime_s(&result, &moment);
    return result;
}

PortDiagnosis DiagnosePort(const std::string& path) {
    const HANDLE port =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return {PortFault::Other, "refused"};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {PortFault::Missing, {}};
    // A port another program holds answers "access denied".
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return {PortFault::Busy, {}};
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return {PortFault::Other, message};
}

}  // namespace pellor::flash
