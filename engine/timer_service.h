// The two timers the update logic runs on: the resend period and the
// upgrade animation. Whoever hosts the engine provides them, on its thread.
#pragma once

#include <chrono>

namespace pellor {

enum class TimerId : int {
    Retry = 1,    // resends the current frame
    Upgrade = 2,  // drives the upgrade animation
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // Starting a running timer restarts its period; stopping a stopped one
    // does nothing.
    virtual void StartTimer(TimerId id, std::chrono::milliseconds period) = 0;
    virtual void StopTimer(TimerId id) = 0;
};

}  // namespace pellor
