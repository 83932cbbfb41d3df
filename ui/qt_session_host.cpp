#include "qt_session_host.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

namespace pellor {
namespace {

size_t TimerIndex(TimerId id) { return id == TimerId::Retry ? 0 : 1; }

}  // namespace

void QtSessionHost::SetTimerHandler(std::function<void(TimerId)> handler) { OnTimer = std::move(handler); }

void QtSessionHost::StartTimer(TimerId id, std::chrono::milliseconds period) {
    Timers[TimerIndex(id)].start(static_cast<int>(period.count()), Qt::PreciseTimer, this);
}

void QtSessionHost::StopTimer(TimerId id) { Timers[TimerIndex(id)].stop(); }

bool QtSessionHost::TimerRunning(TimerId id) const { return Timers[TimerIndex(id)].isActive(); }

void QtSessionHost::Post(Task task) {
    // Dropped with this object if it goes first.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

bool QtSessionHost::OnHostThread() const { return QThread::currentThread() == thread(); }

void QtSessionHost::RunPosted() { QCoreApplication::processEvents(); }

void QtSessionHost::timerEvent(QTimerEvent* event) {
    if (event->timerId() == Timers[0].timerId() && OnTimer)
        OnTimer(TimerId::Retry);
    else if (event->timerId() == Timers[1].timerId() && OnTimer)
        OnTimer(TimerId::Upgrade);
    else
        QObject::timerEvent(event);
}

}  // namespace pellor
