#include "qt_session_host.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <cerrno>
#include <cstdint>

namespace pellor {
namespace {

size_t TimerIndex(TimerId id) { return id == TimerId::Retry ? 0 : 1; }
TimerId TimerAt(size_t index) { return index == 0 ? TimerId::Retry : TimerId::Upgrade; }

// A tick this close to the due time counts as due: Qt may wake a little early.
constexpr std::chrono::milliseconds DueSlack(1);

}  // namespace

QtSessionHost::QtSessionHost() : WakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (WakeFd < 0) return;  // woken by Qt's queued calls instead
    Wake = new QSocketNotifier(WakeFd, QSocketNotifier::Read, this);
    connect(Wake, &QSocketNotifier::activated, this, [this] {
        // Read before running: a post from now on wakes the loop again.
        uint64_t count = 0;
        while (read(WakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        Tasks.RunWaiting();
    });
}

QtSessionHost::~QtSessionHost() {
    Tasks.Close();  // a late post neither queues nor writes to a closed descriptor
    delete Wake;
    if (WakeFd >= 0) close(WakeFd);
}

void QtSessionHost::SetTimerHandler(std::function<void(TimerId)> handler) { OnTimer = std::move(handler); }

void QtSessionHost::StartTimer(TimerId id, std::chrono::milliseconds period) {
    Timer& timer = Timers[TimerIndex(id)];
    timer.Period = period;
    timer.Due = Clock::now() + period;
    // Restarting a Qt timer allocates, and the resend timer restarts on
    // every reply: one that runs and ticks no later than the new due time
    // keeps running, and is moved on when it ticks early.
    if (!timer.Ticks.isActive() || timer.Interval > period) Arm(timer, period);
}

void QtSessionHost::StopTimer(TimerId id) {
    // Ticks stops at its next tick, which finds nothing due.
    Timers[TimerIndex(id)].Due.reset();
}

bool QtSessionHost::TimerRunning(TimerId id) const { return Timers[TimerIndex(id)].Due.has_value(); }

void QtSessionHost::Arm(Timer& timer, std::chrono::milliseconds interval) {
    timer.Interval = interval;
    timer.Ticks.start(static_cast<int>(interval.count()), Qt::PreciseTimer, this);
}

void QtSessionHost::Fire(size_t index) {
    Timer& timer = Timers[index];
    if (!timer.Due) {
        timer.Ticks.stop();
        return;
    }
    const Clock::time_point now = Clock::now();
    if (*timer.Due - now > DueSlack) {
        Arm(timer, std::chrono::ceil<std::chrono::milliseconds>(*timer.Due - now));
        return;
    }
    // A running timer ticks once a period, as before it was moved on.
    timer.Due = now + timer.Period;
    if (timer.Interval != timer.Period) Arm(timer, timer.Period);
    if (OnTimer) OnTimer(TimerAt(index));
}

void QtSessionHost::timerEvent(QTimerEvent* event) {
    for (size_t index = 0; index < Timers.size(); ++index) {
        if (event->timerId() == Timers[index].Ticks.timerId()) {
            Fire(index);
            return;
        }
    }
    QObject::timerEvent(event);
}

void QtSessionHost::Post(Task task) {
    if (Tasks.Push(std::move(task))) WakeLoop();
}

void QtSessionHost::WakeLoop() {
    if (WakeFd < 0) {
        // Dropped with this object if it goes first.
        QMetaObject::invokeMethod(
            this, [this] { Tasks.RunWaiting(); }, Qt::QueuedConnection);
        return;
    }
    const uint64_t one = 1;
    while (write(WakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool QtSessionHost::OnHostThread() const { return QThread::currentThread() == thread(); }

void QtSessionHost::RunPosted() {
    Tasks.RunWaiting();
    QCoreApplication::processEvents();
}

}  // namespace pellor
