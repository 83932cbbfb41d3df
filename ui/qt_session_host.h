// Hosts an update session on the Qt event loop of the thread that builds it.
// Posted tasks wait in the host's task queue and wake the loop through an
// eventfd, and a timer that is restarted while it runs is only moved on: a
// reply's hand-over and the resend timer's restart, once per block, then
// cost no allocation.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <array>
#include <chrono>
#include <optional>

#include "session_host.h"
#include "task_queue.h"

class QSocketNotifier;

namespace pellor {

class QtSessionHost : public QObject, public SessionHost {
public:
    QtSessionHost();
    // Tasks not run yet are dropped.
    ~QtSessionHost() override;

    void SetTimerHandler(std::function<void(TimerId)> handler) override;
    void StartTimer(TimerId id, std::chrono::milliseconds period) override;
    void StopTimer(TimerId id) override;
    void Post(Task task) override;
    bool OnHostThread() const override;
    void RunPosted() override;

    bool TimerRunning(TimerId id) const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Timer {
        QBasicTimer Ticks;
        std::optional<Clock::time_point> Due;  // none: stopped
        std::chrono::milliseconds Period{0};
        std::chrono::milliseconds Interval{-1};  // what Ticks runs at
    };

    void Arm(Timer& timer, std::chrono::milliseconds interval);
    void Fire(size_t index);
    void WakeLoop();

    std::array<Timer, 2> Timers;  // Retry, Upgrade
    std::function<void(TimerId)> OnTimer;

    TaskQueue Tasks;
    int WakeFd = -1;
    QSocketNotifier* Wake = nullptr;
};

}  // namespace pellor
