// Hosts an update session on the Win32 message loop of the thread that
// builds it. Posted tasks wait in the host's task queue; a private message to
// the window, carrying nothing, wakes the loop to run them. The timers are
// the window's own (SetTimer), their ticks arriving as WM_TIMER.
#pragma once

#include <windows.h>

#include <atomic>

#include "session_host.h"
#include "task_queue.h"

namespace pellor {

class Win32SessionHost : public SessionHost {
public:
    // The message that wakes the window to run posted tasks; its window
    // procedure calls RunPosted on it.
    static constexpr UINT WakeMessage = WM_APP + 1;

    Win32SessionHost();
    ~Win32SessionHost() override;
    Win32SessionHost(const Win32SessionHost&) = delete;
    Win32SessionHost& operator=(const Win32SessionHost&) = delete;

    // Host thread: the window whose messages carry the wakes and the ticks.
    // Tasks posted before it comes wait for it.
    void AttachWindow(HWND window);
    // Host thread: stops the timers and drops what has not run yet; later
    // posts are dropped too.
    void DetachWindow();

    // Host thread, from the window procedure: a WM_TIMER of this host.
    // False for a timer that is not one of the session's.
    bool OnTimerMessage(UINT_PTR timerId);

    void SetTimerHandler(std::function<void(TimerId)> handler) override;
    void StartTimer(TimerId id, std::chrono::milliseconds period) override;
    void StopTimer(TimerId id) override;
    void Post(Task task) override;
    bool OnHostThread() const override;
    void RunPosted() override;

private:
    // Any thread: a wake message to the window, once it has one.
    void WakeWindow();

    const DWORD HostThread;
    std::function<void(TimerId)> OnTimer;
    TaskQueue Tasks;
    std::atomic<HWND> Window{nullptr};
};

}  // namespace pellor
