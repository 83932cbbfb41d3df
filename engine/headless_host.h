// A session host on the standard library alone: a thread of its own that
// runs posted tasks in order and fires the two timers, sleeping on a
// condition variable in between. Programs without a window (the production
// line command, the benchmark's stand-in) run their sessions on one.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "session_host.h"
#include "task_queue.h"

namespace pellor {

class HeadlessHost : public SessionHost {
public:
    HeadlessHost();
    // Stops the loop; tasks not run yet are dropped.
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    void SetTimerHandler(std::function<void(TimerId)> handler) override;
    void StartTimer(TimerId id, std::chrono::milliseconds period) override;
    void StopTimer(TimerId id) override;
    void Post(Task task) override;
    bool OnHostThread() const override;
    void RunPosted() override;

    // Runs work on the host's thread and returns when it has run (at once on
    // that thread). Nothing runs once the host has stopped.
    void Call(const std::function<void()>& work);

    // Ends the loop after the task running now; idempotent.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;

    struct Timer {
        std::optional<Clock::time_point> Due;
        Clock::duration Period{};
    };

    void Loop();
    // Under the lock: the first running timer that is due, if any.
    std::optional<TimerId> TakeDueTimer(Clock::time_point now);
    std::optional<Clock::time_point> NextDue() const;

    TaskQueue Tasks;
    // Guards the timers, their handler and Stopping; the loop waits on it
    // for a task, a tick or the end.
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::array<Timer, 2> Timers{};  // Retry, Upgrade
    std::function<void(TimerId)> OnTimer;
    bool Stopping = false;
    std::thread Thread;  // last: starts once everything above is ready
};

}  // namespace pellor
