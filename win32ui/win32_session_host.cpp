#include "win32_session_host.h"

namespace pellor {

Win32SessionHost::Win32SessionHost() : HostThread(GetCurrentThreadId()) {}

Win32SessionHost::~Win32SessionHost() { DetachWindow(); }

void Win32SessionHost::AttachWindow(HWND window) {
    std::lock_guard lock(Mutex);
    Window = window;
    if (!Tasks.empty()) WakeLocked();
}

void Win32SessionHost::DetachWindow() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(Mutex);
        if (Window != nullptr) {
            KillTimer(Window, static_cast<UINT_PTR>(TimerId::Retry));
            KillTimer(Window, static_cast<UINT_PTR>(TimerId::Upgrade));
        }
        Window = nullptr;
        Detached = true;
        dropped.swap(Tasks);
    }
    // Destroyed outside the lock: a task's captures may post on their way out.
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
    if (Window != nullptr)
        SetTimer(Window, static_cast<UINT_PTR>(id), static_cast<UINT>(period.count()), nullptr);
}

void Win32SessionHost::StopTimer(TimerId id) {
    if (Window != nullptr) KillTimer(Window, static_cast<UINT_PTR>(id));
}

void Win32SessionHost::Post(Task task) {
    std::lock_guard lock(Mutex);
    if (Detached) return;
    Tasks.push_back(std::move(task));
    WakeLocked();
}

void Win32SessionHost::WakeLocked() {
    // One wake stands for every task queued behind it, so the window's
    // message queue holds few.
    if (Window == nullptr || WakePending) return;
    WakePending = PostMessageW(Window, WakeMessage, 0, 0) != FALSE;
}

bool Win32SessionHost::OnHostThread() const { return GetCurrentThreadId() == HostThread; }

void Win32SessionHost::RunPosted() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(Mutex);
            if (Tasks.empty()) {
                WakePending = false;
                return;
            }
            task = std::move(Tasks.front());
            Tasks.pop_front();
            // A task may run a modal loop (a message box): a wake for the
            // ones behind it lets that loop run them too, as it would a
            // message sent to the window.
            WakePending = false;
            if (!Tasks.empty()) WakeLocked();
        }
        task();
    }
}

}  // namespace pellor
