// pellor-flash on Windows: the command line in UTF-16, the console for
// terminals and Ctrl-C, and the secure time conversions.
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "platform.h"
#include "utf8.h"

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

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(win32::Utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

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

bool InputLines::ReadWaiting(std::string& into) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(input);
    for (;;) {
        if (type == FILE_TYPE_CHAR) {
            // A console: read only once Enter is among its input, so that
            // the read returns at once with the whole line.
            DWORD events = 0;
            if (!GetNumberOfConsoleInputEvents(input, &events) || events == 0) return true;
            std::vector<INPUT_RECORD> records(events);
            DWORD peeked = 0;
            if (!PeekConsoleInputW(input, records.data(), events, &peeked)) return true;
            const bool enter =
                std::any_of(records.begin(), records.begin() + peeked, [](const INPUT_RECORD& record) {
                    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                           record.Event.KeyEvent.uChar.UnicodeChar == L'\r';
                });
            if (!enter) return true;
            wchar_t wide[1024];
            DWORD read = 0;
            if (!ReadConsoleW(input, wide, static_cast<DWORD>(std::size(wide)), &read, nullptr)) return false;
            into += win32::Utf8FromWide(std::wstring_view(wide, read));
            continue;
        }
        if (type == FILE_TYPE_PIPE) {
            DWORD available = 0;
            // Fails once the writer has gone.
            if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return false;
            if (available == 0) return true;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
        into.append(buffer, got);
    }
}

struct FileWriters::Watch {
    std::optional<std::wstring> Path;
};

FileWriters::FileWriters(std::string path) : Active(std::make_unique<Watch>()) {
    Active->Path = win32::WideFromUtf8(path);
}

FileWriters::~FileWriters() = default;

bool FileWriters::Writing() {
    if (!Active->Path) return false;
    // An open that lets nobody else write fails while somebody writes.
    const HANDLE file = CreateFileW(Active->Path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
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

}  // namespace pellor::flash
