// Hosts an update session on the Qt event loop of the thread that builds it:
// posted tasks arrive as queued calls, the timers are precise QBasicTimers.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <array>

#include "session_host.h"

namespace pellor {

class QtSessionHost : public QObject, public SessionHost {
public:
    QtSessionHost() = default;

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
    std::array<QBasicTimer, 2> Timers;  // Retry, Upgrade
    std::function<void(TimerId)> OnTimer;
};

}  // namespace pellor
