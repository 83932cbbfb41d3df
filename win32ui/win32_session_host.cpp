#include "win32_session_host.h"

namespace pellor {

Win32SessionHost::Win32SessionHost() : HostThread(GetCurrentThreadId()) {}

Win32SessionHost::~Win32SessionHost() { DetachWindow(); }

void Win32SessionHost::AttachWindow(HWND window) {
    Window = window;
    // Set first: a task posted from now on wakes the window itself.
    if (!Tasks.Empty()) WakeWindow();
}

void Win32SessionHost::DetachWindow() {
    // Closed first, so no later post wakes a window on its way out.
    Tasks.Close();
    if (const HWND window = Window.exchange(nullptr)) {
        KillTimer(window, static_cast<UINT_PTR>(TimerId::Retry));
        KillTimer(window, static_cast<UINT_PTR>(TimerId::Upgrade));
    }
}

bool Win32SessionHost::OnTimerMessage(UINT_PTR timerId) {
    if (timerId != static_cast<UINT_PTR>(TimerId::Retry) &&
        timerId != static_cast<UINT_PTR>(TimerId::Upgrade))
        return false;
    if (OnTimer) OnTimer(static_cast<TimerId>(timerId));
    return true;
}

void Win32SessionHost::SetTimerHandler(std::function<void(TimerId)> handler) { OnTimer = std::move(handler); }

void Win32SessionHost::StartTimer(TimerId id, std::chrono::milliseconds period) {
    // SetTimer on a running timer restarts its period.
    if (const HWND window = Window)
        SetTimer(window, static_cast<UINT_PTR>(id), static_cast<UINT>(period.count()), nullptr);
}

void Win32SessionHost::StopTimer(TimerId id) {
    if (const HWND window = Window) KillTimer(window, static_cast<UINT_PTR>(id));
}

void Win32SessionHost::Post(Task task) {
    // One wake stands for every task queued behind it, so the window's
    // message queue holds few.
    if (Tasks.Push(std::move(task))) WakeWindow();
}

void Win32SessionHost::WakeWindow() {
    if (const HWND window = Window) PostMessageW(window, WakeMessage, 0, 0);
}

bool Win32SessionHost::OnHostThread() const { return GetCurrentThreadId() == HostThread; }

void Win32SessionHost::RunPosted() {
    while (Task task = Tasks.TakeNext()) {
        // A task may run a modal loop (a message box): a wake for the ones
        // behind it lets that loop run them too, as it would a message sent
        // to the window.
        if (!Tasks.Empty()) WakeWindow();
        task();
    }
}

}  // namespace pellor
