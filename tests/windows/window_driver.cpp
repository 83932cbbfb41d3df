// Drives the Windows window as a technician would, from a second program:
// starts pellor.exe, finds its window by caption, picks the product and the
// port, presses the buttons, answers the file dialog and the boxes, and reads
// back the log lines and the progress bar. scripts/test-windows-window runs
// it under Wine against pellor-antenna terminals linked as COM<n> and checks
// the images the antennas received. Through files in the FOLDER it shares
// with the script, the driver asks for the window's picture and for a port
// to be linked or taken away while the window runs.
//
//   pellor_window_driver PELLOR.EXE --language en|zh --download PORT FILE
//       --screenshot FOLDER [--stop PORT FILE] [--hang-up PORT] [--hot-plug PORT]
//       [--quit-question PORT FILE] [--close-box]
//
// It starts as on a fresh machine: the window's memory is wiped first.
// Exit status 0 when every check held. Texts are expected from the shared
// text table in the language named; the window must show exactly those.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "products.h"
#include "registry_settings_store.h"
#include "text_ids.h"
#include "text_table.h"
#include "utf8.h"
#include "window_services.h"

namespace pellor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wine on a loaded machine is slow to start and to draw; conditions end the
// waits early.
constexpr auto Patience = 60s;
constexpr auto DownloadPatience = 240s;

struct Options {
    std::wstring Program;
    Language Expected = Language::English;
    int DownloadPort = 0;
    std::wstring DownloadFile;
    int StopPort = 0;
    std::wstring StopFile;
    int HangUpPort = 0;
    std::wstring ScreenshotFolder;  // shared with the script
    int HotPlugPort = 0;            // the script links and unlinks it on request
    int QuitPort = 0;               // a download of more than 65535 blocks, the quit question, a restart
    std::wstring QuitFile;
    bool CloseBox = false;  // end by the close box, the port still open
};

// A step that cannot go on: the scenario ends here.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int Failures = 0;

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Narrow(const std::wstring& text) { return win32::Utf8FromWide(text); }
std::wstring Wide(const std::string& text) { return win32::WideFromUtf8(text).value_or(L"?"); }
std::wstring TextOf(int number) { return Wide(Text(number)); }

void Check(bool holds, const std::string& what) {
    if (holds) return;
    ++Failures;
    Say("FAILED: " + what);
}

template <typename Condition>
void WaitFor(const std::string& what, Condition condition, Clock::duration patience = Patience) {
    const auto deadline = Clock::now() + patience;
    while (!condition()) {
        if (Clock::now() > deadline) throw Fatal("timed out waiting for " + what);
        std::this_thread::sleep_for(20ms);
    }
}

// Messages to the other process go with a time limit, so a hung window
// fails the run instead of stopping it.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 10000, &result))
        throw Fatal("the window did not answer message " + std::to_string(message));
    return static_cast<LRESULT>(result);
}

std::wstring WindowText(HWND window) {
    const LRESULT length = Send(window, WM_GETTEXTLENGTH);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Top-level dialog windows of the process that pass the test.
std::vector<HWND> DialogsOf(DWORD process, const std::function<bool(HWND)>& test) {
    struct Search {
        DWORD Process;
        const std::function<bool(HWND)>* Test;
        std::vector<HWND> Found;
    } search{process, &test, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search.Process && IsWindowVisible(window) && ClassOf(window) == L"#32770" &&
                (*search.Test)(window))
                search.Found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

class Window {
public:
    explicit Window(const Options& options) : Options_(options) {}
    ~Window() {
        if (Process.hProcess != nullptr) {
            if (WaitForSingleObject(Process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(Process.hProcess, 1);
            CloseHandle(Process.hProcess);
            CloseHandle(Process.hThread);
        }
    }

    void Start() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + Options_.Program + L"\"";
        if (!CreateProcessW(Options_.Program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &Process))
            throw Fatal("pellor.exe did not start, error " + std::to_string(GetLastError()));
        WaitFor("the main window", [&] {
            const auto found =
                DialogsOf(Process.dwProcessId, [](HWND w) { return WindowText(w) == L"Quintar"; });
            if (found.empty()) return false;
            Main = found.front();
            return true;
        });
        // The controls are filled at the end of the window's start-up.
        WaitFor("the product list", [&] { return Send(Item(ControlId::ProductList), CB_GETCOUNT) == 4; });
        WaitFor("the texts", [&] { return WindowText(Item(ControlId::CloseFirmwareFile)) == TextOf(1023); });
    }

    HWND Item(ControlId item) const { return GetDlgItem(Main, static_cast<int>(item)); }
    HWND Main = nullptr;
    PROCESS_INFORMATION Process{};

    // Picks a row as a technician does: the selection, then the list's
    // notification to the window.
    void Select(ControlId list, int row) {
        Send(Item(list), CB_SETCURSEL, static_cast<WPARAM>(row));
        Send(Main, WM_COMMAND, MAKEWPARAM(static_cast<int>(list), CBN_SELCHANGE),
             reinterpret_cast<LPARAM>(Item(list)));
    }

    void SelectPort(int number) {
        const std::wstring name = L"COM" + std::to_wstring(number);
        const LRESULT row = Send(Item(ControlId::PortList), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(name.c_str()));
        if (row == CB_ERR) throw Fatal(Narrow(name) + " is not in the port list");
        Select(ControlId::PortList, static_cast<int>(row));
    }

    // Posted, as a click is: a handler that shows a box must not hold this
    // program up, since it is this program that answers the box.
    void Click(ControlId item) {
        HWND button = Item(item);
        WaitFor("button " + std::to_string(static_cast<int>(item)) + " to be enabled",
                [&] { return IsWindowEnabled(button) != FALSE; });
        PostMessageW(button, BM_CLICK, 0, 0);
    }

    const Options& Settings() const { return Options_; }

    bool Enabled(ControlId item) const { return IsWindowEnabled(Item(item)) != FALSE; }

    std::vector<std::wstring> Lines() const {
        HWND list = Item(ControlId::LogList);
        const LRESULT count = Send(list, LB_GETCOUNT);
        std::vector<std::wstring> lines;
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT length = Send(list, LB_GETTEXTLEN, static_cast<WPARAM>(i));
            std::wstring line(static_cast<size_t>(length) + 1, L'\0');
            const LRESULT got =
                Send(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line.data()));
            line.resize(got > 0 ? static_cast<size_t>(got) : 0);
            lines.push_back(line);
        }
        return lines;
    }

    ColorRef LineColour(size_t index) const {
        return static_cast<ColorRef>(Send(Item(ControlId::LogList), LB_GETITEMDATA, index));
    }

    // Waits for a line that passes the test among those after the first
    // `from`; its index.
    size_t WaitForLine(const std::string& what, const std::function<bool(const std::wstring&)>& test,
                       size_t from = 0, Clock::duration patience = Patience) {
        size_t found = 0;
        WaitFor(
            "the line " + what,
            [&] {
                const auto lines = Lines();
                for (size_t i = from; i < lines.size(); ++i) {
                    if (test(lines[i])) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            patience);
        return found;
    }

    size_t WaitForText(int number, size_t from = 0, Clock::duration patience = Patience) {
        const std::wstring text = TextOf(number);
        return WaitForLine(
            Narrow(text), [&](const std::wstring& line) { return line == text; }, from, patience);
    }

    // A dialog owned by the main window that passes the test.
    HWND WaitForOwnedDialog(const std::string& what, const std::function<bool(HWND)>& test) {
        HWND found = nullptr;
        WaitFor(what, [&] {
            const auto dialogs = DialogsOf(Process.dwProcessId,
                                           [&](HWND w) { return GetWindow(w, GW_OWNER) == Main && test(w); });
            if (dialogs.empty()) return false;
            found = dialogs.front();
            return true;
        });
        return found;
    }

    std::vector<HWND> ApplicationErrorBoxes() const {
        return DialogsOf(Process.dwProcessId, [](HWND w) { return WindowText(w) == L"Application Error"; });
    }

    // A message box's text is its static item 0xFFFF.
    static std::wstring BoxText(HWND box) { return WindowText(GetDlgItem(box, 0xFFFF)); }

    static void PressOk(HWND dialog) {
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        WaitFor("a dialog to close", [&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); });
    }

    void DumpLog() const {
        try {
            Say("--- the window's log:");
            for (const std::wstring& line : Lines()) Say(Narrow(line));
        } catch (const Fatal&) {
        }
    }

private:
    const Options& Options_;
};

std::wstring PortOpenedLine(int port, uint32_t baud) {
    return L"COM" + std::to_wstring(port) + TextOf(TextPortOpenedHead) + std::to_wstring(baud) +
           TextOf(TextPortOpenedTail);
}

bool StartsWith(const std::wstring& text, const std::wstring& head) { return text.rfind(head, 0) == 0; }
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        throw Fatal("no file " + Narrow(path));
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// The template's items in tab order, where they stand in dialog units, and
// their styles. The lists and the bar take their border and scroll bar over
// at run time, so those two bits are left out, as is the enabled state the
// window switches; a combo box's height is its dropped-down list's.
void CheckTemplate(Window& window) {
    struct Expected {
        int Item;
        RECT Place;  // left, top, width, height
        LONG Style;
    };
    constexpr std::array<Expected, 16> Items = {{
        {1018, {457, 39, 31, 14}, 0x50010000},
        {1011, {12, 40, 36, 8}, 0x50020000},
        {1001, {59, 38, 48, 85}, 0x50210103},
        {1012, {131, 14, 59, 14}, 0x50010000},
        {1013, {131, 39, 58, 14}, 0x50010000},
        {1015, {283, 14, 64, 14}, 0x50010000},
        {1016, {360, 14, 76, 14}, 0x50010000},
        {1007, {7, 302, 513, 14}, 0x50800000},
        {1014, {202, 39, 71, 14}, 0x50010000},
        {1009, {57, 13, 49, 137}, 0x50210003},
        {1010, {12, 15, 36, 8}, 0x50020000},
        {1017, {449, 14, 50, 14}, 0x50010000},
        {1019, {202, 14, 70, 14}, 0x50010000},
        {1020, {360, 39, 80, 14}, 0x50010000},
        {1008, {7, 67, 513, 236}, 0x50A10161},
        {1023, {283, 39, 63, 14}, 0x50010000},
    }};
    constexpr LONG TakenOver = WS_DISABLED | WS_BORDER | WS_VSCROLL;
    // Dialog units in pixels, as the window's font made them: the whole
    // numbers that turn the template's 520 x 323 into its client area.
    RECT client{};
    GetClientRect(window.Main, &client);
    const int baseX = (client.right * 4 + 260) / 520;
    const int baseY = (client.bottom * 8 + 161) / 323;
    Check(client.right == MulDiv(520, baseX, 4) && client.bottom == MulDiv(323, baseY, 8),
          "the client area is 520 x 323 dialog units");
    HWND child = GetWindow(window.Main, GW_CHILD);
    for (const Expected& expected : Items) {
        if (child == nullptr) {
            Check(false, "item " + std::to_string(expected.Item) + " is missing");
            return;
        }
        const int item = GetDlgCtrlID(child);
        const std::string name = "item " + std::to_string(item);
        Check(item == expected.Item,
              "tab order: " + name + " where " + std::to_string(expected.Item) + " belongs");
        char text[96];
        const LONG style = GetWindowLongW(child, GWL_STYLE) & ~TakenOver;
        std::snprintf(text, sizeof text, ": style %08lX, not %08lX", static_cast<unsigned long>(style),
                      static_cast<unsigned long>(expected.Style & ~TakenOver));
        Check(style == (expected.Style & ~TakenOver), name + text);

        // The dialog maps places and sizes each on its own.
        const LONG left = MulDiv(expected.Place.left, baseX, 4);
        const LONG top = MulDiv(expected.Place.top, baseY, 8);
        const RECT place = {left, top, left + MulDiv(expected.Place.right, baseX, 4),
                            top + MulDiv(expected.Place.bottom, baseY, 8)};
        RECT actual{};
        GetWindowRect(child, &actual);
        MapWindowPoints(HWND_DESKTOP, window.Main, reinterpret_cast<POINT*>(&actual), 2);
        const bool combo = item == 1001 || item == 1009;
        std::snprintf(text, sizeof text, ": at %ld,%ld size %ldx%ld, not %ld,%ld size %ldx%ld", actual.left,
                      actual.top, actual.right - actual.left, actual.bottom - actual.top, place.left,
                      place.top, place.right - place.left, place.bottom - place.top);
        Check(actual.left == place.left && actual.top == place.top && actual.right == place.right &&
                  (combo || actual.bottom == place.bottom),
              name + text);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    Check(WindowText(window.Main) == L"Quintar", "the caption is Quintar in every language");
    Check((GetWindowLongW(window.Main, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "the window is on the taskbar");
    // Every label and button shows the table's text, never the template's.
    for (int item : {1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1023})
        Check(WindowText(GetDlgItem(window.Main, item)) == TextOf(item),
              "item " + std::to_string(item) + " reads " + Narrow(WindowText(GetDlgItem(window.Main, item))));
    // The product rows in table order, K15 selected.
    HWND products = window.Item(ControlId::ProductList);
    for (size_t row = 0; row < Products.size(); ++row) {
        wchar_t name[64] = {};
        Send(products, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(name));
        Check(Narrow(name) == Products[row].Name,
              "product row " + std::to_string(row) + " reads " + Narrow(name));
    }
    Check(Send(products, CB_GETCURSEL) == 0, "K15 is selected at start");
    Check(Send(window.Item(ControlId::PortList), CB_GETCURSEL) == 0, "the first port is selected at start");
    // Start-up's buttons: only Open Comm leads on.
    Check(window.Enabled(ControlId::OpenComm) && !window.Enabled(ControlId::CloseComm) &&
              !window.Enabled(ControlId::ConnectAntenna) && !window.Enabled(ControlId::StartDownloading) &&
              !window.Enabled(ControlId::CloseFirmwareFile) && window.Enabled(ControlId::Exit),
          "the buttons at start");
}

void OpenPort(Window& window, int port) {
    window.SelectPort(port);
    const size_t from = window.Lines().size();
    window.Click(ControlId::OpenComm);
    const LRESULT product = Send(window.Item(ControlId::ProductList), CB_GETCURSEL);
    const std::wstring opened = PortOpenedLine(port, Products.at(static_cast<size_t>(product)).BaudRate);
    const size_t line = window.WaitForLine(
        Narrow(opened), [&](const std::wstring& l) { return l == opened; }, from);
    Check(window.LineColour(line) == LogBlue, "the port's line is blue");
    WaitFor("the open port's buttons", [&] {
        return !window.Enabled(ControlId::ProductList) && !window.Enabled(ControlId::OpenComm) &&
               window.Enabled(ControlId::CloseComm) && window.Enabled(ControlId::ConnectAntenna);
    });
}

void ClosePort(Window& window) {
    const size_t from = window.Lines().size();
    window.Click(ControlId::CloseComm);
    window.WaitForText(TextPortClosing, from);
    WaitFor("the closed port's buttons",
            [&] { return window.Enabled(ControlId::OpenComm) && window.Enabled(ControlId::ProductList); });
}

void Connect(Window& window) {
    const size_t from = window.Lines().size();
    window.Click(ControlId::ConnectAntenna);
    window.WaitForText(TextConnecting, from);
    window.WaitForText(TextConnected, from);
}

// Open Firmware File with the real file dialog, answered as a technician
// would: the path typed into its name box, then Open.
void ChooseFile(Window& window, const std::wstring& path) {
    const size_t from = window.Lines().size();
    window.Click(ControlId::OpenFirmwareFile);
    HWND nameBox = nullptr;
    HWND dialog = window.WaitForOwnedDialog("the file dialog", [&](HWND w) {
        // The name box is a combo box (cmb13) on Windows, an edit (edt1) in
        // some dialogs.
        for (int id : {0x047C, 0x0480}) {
            if (HWND box = GetDlgItem(w, id)) {
                nameBox = box;
                return true;
            }
        }
        return false;
    });
    Send(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    const std::wstring head = TextOf(TextFirmwareFile);
    const std::wstring tail = TextOf(TextOpenedSuccess);
    const std::wstring name = FileNameOf(path);
    window.WaitForLine(
        "firmware file opened",
        [&](const std::wstring& l) {
            return StartsWith(l, head) && EndsWith(l, tail) && l.find(name) != std::wstring::npos;
        },
        from);
    WaitFor("the file's buttons", [&] {
        return window.Enabled(ControlId::StartDownloading) && window.Enabled(ControlId::CloseFirmwareFile);
    });
}

// Start Downloading, with its warning answered.
size_t StartDownload(Window& window) {
    const size_t from = window.Lines().size();
    window.Click(ControlId::StartDownloading);
    HWND box = window.WaitForOwnedDialog("the warning box",
                                         [](HWND w) { return WindowText(w) == TextOf(TextWarning); });
    Check(Window::BoxText(box) == TextOf(TextKeepPower), "the warning reads " + Narrow(Window::BoxText(box)));
    Window::PressOk(box);
    return from;
}

struct ProgressBar {
    int Position;
    int Maximum;
};

ProgressBar Progress(Window& window) {
    HWND bar = window.Item(ControlId::ProgressBar);
    return {static_cast<int>(Send(bar, PBM_GETPOS)), static_cast<int>(Send(bar, PBM_GETRANGE, FALSE))};
}

void WholeDownload(Window& window, int port, const std::wstring& file) {
    Say("whole download on COM" + std::to_string(port));
    OpenPort(window, port);
    Connect(window);

    size_t from = window.Lines().size();
    window.Click(ControlId::GetFirmwareVersion);
    window.WaitForLine(
        "firmware version", [&](const std::wstring& l) { return StartsWith(l, TextOf(TextVersion)); }, from);

    ChooseFile(window, file);
    from = StartDownload(window);
    const uint64_t size = FileSize(file);
    const std::wstring bytes = TextOf(TextBytes);
    window.WaitForLine(
        "file length",
        [&](const std::wstring& l) { return l == TextOf(TextFileLength) + std::to_wstring(size) + bytes; },
        from);
    window.WaitForText(TextSynchronized, from);
    const size_t last = window.WaitForLine(
        "all bytes downloaded",
        [&](const std::wstring& l) { return l == TextOf(TextDownloaded) + std::to_wstring(size) + bytes; },
        from, DownloadPatience);
    window.WaitForText(TextDownloadComplete, last);
    const size_t success = window.WaitForText(TextUpgradeSuccess, last, DownloadPatience);
    Check(window.LineColour(success) == LogBlue, "the success line is blue");
    Check(Send(window.Item(ControlId::LogList), LB_GETCURSEL) ==
              static_cast<LRESULT>(window.Lines().size() - 1),
          "the newest line is selected");
    const ProgressBar bar = Progress(window);
    Check(bar.Maximum == 499 && bar.Position == 499,
          "the bar ends full: " + std::to_string(bar.Position) + " of " + std::to_string(bar.Maximum));
    Check(window.Enabled(ControlId::CloseComm) && !window.Enabled(ControlId::StopDownloading),
          "after the upgrade only Close Comm leads on");
}

void StopDownload(Window& window, int port, const std::wstring& file) {
    Say("stop downloading on COM" + std::to_string(port));
    OpenPort(window, port);
    Connect(window);
    ChooseFile(window, file);
    const size_t from = StartDownload(window);
    // A few blocks in, on a line paced slowly enough to stop half-way.
    window.WaitForLine(
        "a block acknowledged", [&](const std::wstring& l) { return StartsWith(l, TextOf(TextDownloaded)); },
        from);
    window.Click(ControlId::StopDownloading);
    const size_t stopped = window.WaitForText(TextStopped, from);
    const ProgressBar atStop = Progress(window);
    Check(atStop.Position < atStop.Maximum, "the stop came before the end");
    // Replies still on their way are dropped: nothing more is logged.
    std::this_thread::sleep_for(1500ms);
    Check(window.Lines().size() == stopped + 1, "nothing is logged after the stop");
    Check(Progress(window).Position == atStop.Position, "the bar stands still after the stop");
    Check(!window.Enabled(ControlId::StopDownloading) && window.Enabled(ControlId::ConnectAntenna) &&
              window.Enabled(ControlId::CloseComm) && !window.Enabled(ControlId::StartDownloading),
          "after the stop only Connect Antenna and Close Comm lead on");
    ClosePort(window);
}

void HangUp(Window& window, int port) {
    Say("hang-up on COM" + std::to_string(port));
    OpenPort(window, port);
    Connect(window);
    // The antenna hangs up on this, its second frame.
    window.Click(ControlId::GetFirmwareVersion);
    WaitFor("the Application Error box", [&] { return !window.ApplicationErrorBoxes().empty(); });
    HWND box = window.ApplicationErrorBoxes().front();
    Check(GetWindow(box, GW_OWNER) == nullptr, "the Application Error box has no owner");
    Check(!Window::BoxText(box).empty(), "the Application Error box says what failed");
    // The resend timer keeps queueing frames at the dead line: still one box.
    std::this_thread::sleep_for(5s);
    Check(window.ApplicationErrorBoxes().size() == 1,
          std::to_string(window.ApplicationErrorBoxes().size()) + " Application Error boxes, not one");
    // The window stays usable while the box is up.
    Check(IsWindowEnabled(window.Main) != FALSE, "the window stays enabled under the box");
    ClosePort(window);
    Window::PressOk(box);
    Check(window.ApplicationErrorBoxes().empty(), "the box has gone");
}

void About(Window& window) {
    Say("About box");
    if (window.Settings().Expected == Language::Chinese) {
        // The system menu's entry, there only under Chinese.
        PostMessageW(window.Main, WM_SYSCOMMAND, 0x0010, 0);
    } else {
        window.Click(ControlId::About);
    }
    HWND about = window.WaitForOwnedDialog("the About box", [](HWND w) { return WindowText(w) == L"About"; });
    Check(WindowText(GetDlgItem(about, 1200)) == TextOf(TextProductVersion),
          "the About box reads " + Narrow(WindowText(GetDlgItem(about, 1200))));
    Check(WindowText(GetDlgItem(about, 1201)) == TextOf(TextMaker), "the About box names the maker");
    Check(IsWindowEnabled(window.Main) == FALSE, "the window waits while the About box is up");
    Window::PressOk(about);
}

// Hands the window over to scripts/test-windows-window for a picture: its
// place on the screen goes into a file, and the script's answer comes back
// as another.
void Screenshot(Window& window, const std::wstring& folder) {
    RECT rect{};
    GetWindowRect(window.Main, &rect);
    const std::wstring ready = folder + L"\\window-ready";
    const std::wstring taken = folder + L"\\window-taken";
    DeleteFileW(taken.c_str());
    if (FILE* file = _wfopen(ready.c_str(), L"w")) {
        std::fprintf(file, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left,
                     rect.top);
        std::fclose(file);
    }
    WaitFor("the screenshot", [&] { return GetFileAttributesW(taken.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// No button is the window's default: Enter in a list ends nothing.
void EnterInAList(Window& window) {
    HWND list = window.Item(ControlId::ProductList);
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(list, WM_KEYUP, VK_RETURN, 0xC01C0001);
    std::this_thread::sleep_for(1s);
    Check(IsWindow(window.Main) != FALSE, "Enter in a list ended the window");
}

// Asks scripts/test-windows-window for something through a file in the
// folder it shares, and waits until it says it is done.
void AskScript(const Options& options, const std::wstring& request) {
    const std::wstring path = options.ScreenshotFolder + L"\\" + request;
    const std::wstring done = path + L".done";
    DeleteFileW(done.c_str());
    if (FILE* file = _wfopen(path.c_str(), L"w")) std::fclose(file);
    WaitFor("the script to " + Narrow(request),
            [&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; });
    DeleteFileW(done.c_str());
}

std::vector<std::wstring> PortEntries(Window& window) {
    HWND list = window.Item(ControlId::PortList);
    std::vector<std::wstring> entries;
    const LRESULT count = Send(list, CB_GETCOUNT);
    for (LRESULT row = 0; row < count; ++row) {
        wchar_t name[64] = {};
        Send(list, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(name));
        entries.push_back(name);
    }
    return entries;
}

std::wstring ChosenPort(Window& window) {
    const LRESULT row = Send(window.Item(ControlId::PortList), CB_GETCURSEL);
    const auto entries = PortEntries(window);
    return row >= 0 && static_cast<size_t>(row) < entries.size() ? entries[static_cast<size_t>(row)] : L"";
}

bool Listed(Window& window, int port) {
    const auto entries = PortEntries(window);
    return std::find(entries.begin(), entries.end(), L"COM" + std::to_wstring(port)) != entries.end();
}

// A port linked and then taken away while the window runs: it joins the
// list in its sorted place and leaves it again, and the chosen entry stays
// chosen throughout.
void HotPlug(Window& window, int port, int chosen) {
    Say("hot-plug of COM" + std::to_string(port));
    const std::wstring name = L"COM" + std::to_wstring(port);
    window.SelectPort(chosen);
    const std::wstring chosenName = ChosenPort(window);
    Check(!Listed(window, port), Narrow(name) + " is listed before it is linked");
    AskScript(window.Settings(), L"link-" + std::to_wstring(port));
    WaitFor(Narrow(name) + " to join the list", [&] { return Listed(window, port); });
    const auto entries = PortEntries(window);
    Check(std::is_sorted(entries.begin(), entries.end()), "the port list stays sorted by text");
    Check(ChosenPort(window) == chosenName, "the chosen port stays chosen when a port joins");
    AskScript(window.Settings(), L"unlink-" + std::to_wstring(port));
    WaitFor(Narrow(name) + " to leave the list", [&] { return !Listed(window, port); });
    Check(ChosenPort(window) == chosenName, "the chosen port stays chosen when a port leaves");
}

// The quit question, up after one of the ways to end the window.
HWND QuitQuestion(Window& window) {
    return window.WaitForOwnedDialog("the quit question", [](HWND w) {
        return WindowText(w) == TextOf(TextWarning) && Window::BoxText(w) == TextOf(TextQuitMidUpdate);
    });
}

size_t BlockLines(Window& window) {
    const std::wstring head = TextOf(TextDownloaded);
    const auto lines = window.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::wstring& l) { return StartsWith(l, head); }));
}

// An image of more than 65535 blocks: the bar's range is the whole count.
// Then every way to end the window asks first while the download runs,
// "No" the default and the download going on after it; Yes ends the window.
void QuitMidDownload(Window& window, int port, const std::wstring& file) {
    Say("quit question on COM" + std::to_string(port));
    window.Select(ControlId::ProductList, 1);
    OpenPort(window, port);
    Connect(window);
    ChooseFile(window, file);
    const size_t from = StartDownload(window);
    const uint64_t size = FileSize(file);
    window.WaitForLine(
        "a block acknowledged", [&](const std::wstring& l) { return StartsWith(l, TextOf(TextDownloaded)); },
        from);
    const auto blocks = static_cast<int>((size + 255) / 256);
    const ProgressBar bar = Progress(window);
    Check(blocks > 65535 && bar.Maximum == blocks, "the bar's range is " + std::to_string(bar.Maximum) +
                                                       ", not the " + std::to_string(blocks) + " blocks");

    struct Way {
        const char* Name;
        std::function<void()> Ask;
    };
    const std::vector<Way> ways = {
        {"the close box", [&] { PostMessageW(window.Main, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Alt+F4", [&] { PostMessageW(window.Main, WM_SYSKEYDOWN, VK_F4, 0x203E0001); }},
        {"Escape", [&] { PostMessageW(window.Item(ControlId::LogList), WM_KEYDOWN, VK_ESCAPE, 0x00010001); }},
        {"Exit", [&] { window.Click(ControlId::Exit); }},
    };
    bool enter = true;
    for (const Way& way : ways) {
        Say("  " + std::string(way.Name) + ", answered No");
        way.Ask();
        HWND box = QuitQuestion(window);
        // The default button is drawn as such (Wine's box answers DM_GETDEFID
        // with IDOK whatever it has).
        const auto isDefault = [box](int button) {
            return (GetWindowLongW(GetDlgItem(box, button), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        };
        Check(isDefault(IDNO) && !isDefault(IDYES), std::string(way.Name) + ": No is not the default");
        // Enter takes the default; a click on No the rest of the times.
        if (enter)
            PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0x001C0001);
        else
            PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        enter = false;
        WaitFor("the question to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); });
        const size_t sent = BlockLines(window);
        WaitFor("the download to go on", [&] { return BlockLines(window) > sent; });
        Check(IsWindowVisible(window.Main) != FALSE, std::string(way.Name) + " ended the window on No");
    }
    Say("  the close box, answered Yes");
    PostMessageW(window.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(GetDlgItem(QuitQuestion(window), IDYES), BM_CLICK, 0, 0);
}

void WaitForEnd(Window& window, const std::string& how) {
    if (WaitForSingleObject(window.Process.hProcess, 30000) != WAIT_OBJECT_0)
        throw Fatal(how + " did not end pellor");
    DWORD status = 1;
    GetExitCodeProcess(window.Process.hProcess, &status);
    Check(status == 0, "pellor ended with status " + std::to_string(status));
}

void Exit(Window& window) {
    window.Click(ControlId::Exit);
    WaitForEnd(window, "Exit");
}

// The caption's close box with the port open and monitored: the window
// closes the port on its way out.
void CloseBox(Window& window) {
    Check(window.Enabled(ControlId::CloseComm), "the port is open before the close box");
    PostMessageW(window.Main, WM_SYSCOMMAND, SC_CLOSE, 0);
    WaitForEnd(window, "the close box");
}

// A new start takes up the product and the port that last opened.
void Remembered(const Options& options, int port) {
    Say("the window started again");
    Window again(options);
    again.Start();
    Check(Send(again.Item(ControlId::ProductList), CB_GETCURSEL) == 1, "K25 MainBoard is not chosen again");
    Check(ChosenPort(again) == L"COM" + std::to_wstring(port),
          "the port chosen again is " + Narrow(ChosenPort(again)));
    Exit(again);
}

std::optional<Options> ParseOptions(int argc, wchar_t** argv) {
    if (argc < 2) return std::nullopt;
    Options options;
    options.Program = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::wstring name = argv[i];
        const auto next = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
        if (name == L"--language") {
            options.Expected = next() == L"zh" ? Language::Chinese : Language::English;
        } else if (name == L"--download") {
            options.DownloadPort = std::stoi(next());
            options.DownloadFile = next();
        } else if (name == L"--stop") {
            options.StopPort = std::stoi(next());
            options.StopFile = next();
        } else if (name == L"--hang-up") {
            options.HangUpPort = std::stoi(next());
        } else if (name == L"--screenshot") {
            options.ScreenshotFolder = next();
        } else if (name == L"--hot-plug") {
            options.HotPlugPort = std::stoi(next());
        } else if (name == L"--quit-question") {
            options.QuitPort = std::stoi(next());
            options.QuitFile = next();
        } else if (name == L"--close-box") {
            options.CloseBox = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.DownloadPort == 0 || options.ScreenshotFolder.empty()) return std::nullopt;
    return options;
}

}  // namespace
}  // namespace pellor::test

int wmain(int argc, wchar_t** argv) {
    using namespace pellor;
    using namespace pellor::test;
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fputs(
            "usage: pellor_window_driver PELLOR.EXE --language en|zh --download PORT FILE\n"
            "         --screenshot FOLDER [--stop PORT FILE] [--hang-up PORT] [--hot-plug PORT]\n"
            "         [--quit-question PORT FILE] [--close-box]\n",
            stderr);
        return 2;
    }
    // The window must have chosen the language named, by the same rule.
    SetLanguageInForce(options->Expected);
    Check(SystemLanguage() == options->Expected, "this system asks for another language than the one named");

    // As on a fresh machine: nothing remembered from an earlier run.
    RegDeleteTreeW(HKEY_CURRENT_USER, RegistrySettingsStore::KeyPath);

    Window window(*options);
    try {
        window.Start();
        CheckTemplate(window);
        WholeDownload(window, options->DownloadPort, options->DownloadFile);
        if (!options->ScreenshotFolder.empty()) Screenshot(window, options->ScreenshotFolder);
        if (options->CloseBox) {
            About(window);
            CloseBox(window);
        } else {
            ClosePort(window);
            EnterInAList(window);
            if (options->StopPort != 0) StopDownload(window, options->StopPort, options->StopFile);
            if (options->HangUpPort != 0) HangUp(window, options->HangUpPort);
            About(window);
            if (options->HotPlugPort != 0) HotPlug(window, options->HotPlugPort, options->DownloadPort);
            if (options->QuitPort != 0) {
                QuitMidDownload(window, options->QuitPort, options->QuitFile);
                WaitForEnd(window, "Yes to the quit question");
                Remembered(*options, options->QuitPort);
            } else {
                Exit(window);
            }
        }
    } catch (const Fatal& failure) {
        ++Failures;
        Say(std::string("FAILED: ") + failure.what());
        window.DumpLog();
    }
    Say(Failures == 0 ? "window driver: every check held"
                      : "window driver: " + std::to_string(Failures) + " failed");
    return Failures == 0 ? 0 : 1;
}
