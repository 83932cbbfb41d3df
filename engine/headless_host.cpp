#include "headless_host.h"

#include <future>

namespace pellor {
namespace {

size_t TimerIndex(TimerId id) { return id == TimerId::Retry ? 0 : 1; }
TimerId TimerAt(size_t index) { return index == 0 ? TimerId::Retry : TimerId::Upgrade; }

}  // namespace

HeadlessHost::HeadlessHost() : Thread([this] { Loop(); }) {}

HeadlessHost::~HeadlessHost() { Stop(); }

void HeadlessHost::Stop() {
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
    }
    Changed.notify_all();
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id()) Thread.join();
}

void HeadlessHost::SetTimerHandler(std::function<void(TimerId)> handler) {
    std::lock_guard lock(Mutex);
    OnTimer = std::move(handler);
}

void HeadlessHost::StartTimer(TimerId id, std::chrono::milliseconds period) {
    {
        std::lock_guard lock(Mutex);
        Timer& timer = Timers[TimerIndex(id)];
        timer.Period = period;
        timer.Due = Clock::now() + period;
    }
    Changed.notify_all();
}

void HeadlessHost::StopTimer(TimerId id) {
    std::lock_guard lock(Mutex);
    Timers[TimerIndex(id)].Due.reset();
}

void HeadlessHost::Post(Task task) {
    if (!Tasks.Push(std::move(task))) return;
    // Once the lock has been held, the loop is either before its look at the
    // queue or already waiting. Notified after it is released, so the loop
    // does not wake only to block on the lock again (a context switch more
    // for every reply).
    { const std::lock_guard lock(Mutex); }
    Changed.notify_all();
}

bool HeadlessHost::OnHostThread() const { return std::this_thread::get_id() == Thread.get_id(); }

void HeadlessHost::RunPosted() { Tasks.RunWaiting(); }

void HeadlessHost::Call(const std::function<void()>& work) {
    if (OnHostThread()) {
        work();
        return;
    }
    // The promise is kept when the task runs or is dropped with the host,
    // so a caller never waits on a stopped loop.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    struct Keeper {
        std::shared_ptr<std::promise<void>> Done;
        ~Keeper() {
            if (Done) Done->set_value();
        }
    };
    auto keeper = std::make_shared<Keeper>();
    keeper->Done = done;
    Post([&work, keeper] { work(); });
    keeper.reset();
    finished.wait();
}

std::optional<HeadlessHost::Clock::time_point> HeadlessHost::NextDue() const {
    std::optional<Clock::time_point> next;
    for (const Timer& timer : Timers) {
        if (timer.Due && (!next || *timer.Due < *next)) next = timer.Due;
    }
    return next;
}

std::optional<TimerId> HeadlessHost::TakeDueTimer(Clock::time_point now) {
    size_t best = Timers.size();
    for (size_t i = 0; i < Timers.size(); ++i) {
        if (Timers[i].Due && *Timers[i].Due <= now &&
            (best == Timers.size() || *Timers[i].Due < *Timers[best].Due))
            best = i;
    }
    if (best == Timers.size()) return std::nullopt;
    Timer& timer = Timers[best];
    // A tick that comes late is not made up for: the next one is a whole
    // period later, as a window's timer does.
    *timer.Due += timer.Period;
    if (*timer.Due <= now) timer.Due = now + timer.Period;
    return TimerAt(best);
}

void HeadlessHost::Loop() {
    std::unique_lock lock(Mutex);
    while (!Stopping) {
        if (Task task = Tasks.TakeNext()) {
            lock.unlock();
            task();
            task = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            continue;
        }
        if (const std::optional<TimerId> due = TakeDueTimer(Clock::now())) {
            const std::function<void(TimerId)> handler = OnTimer;
            lock.unlock();
            if (handler) handler(*due);
            lock.lock();
            continue;
        }
        if (const std::optional<Clock::time_point> next = NextDue())
            Changed.wait_until(lock, *next);
        else
            Changed.wait(lock);
    }
    // Dropped unrun, outside the lock: their captures may finish waits.
    lock.unlock();
    Tasks.Close();
}

}  // namespace pellor
