// The thread an update session lives on, as the session sees it: a way to
// have work run there from another thread, and the two timers. The Qt window
// hosts sessions on its event loop; headless programs on HeadlessHost.
#pragma once

#include <functional>

#include "inline_task.h"
#include "timer_service.h"

namespace pellor {

class SessionHost : public TimerService {
public:
    using Task = InlineTask;

    // Runs on the host's thread for each timer tick. Set once, before the
    // first timer starts.
    virtual void SetTimerHandler(std::function<void(TimerId)> handler) = 0;

    // Any thread: runs task on the host's thread soon, in the order posted.
    // A host that stops drops what it has not run yet.
    virtual void Post(Task task) = 0;
    virtual bool OnHostThread() const = 0;
    // Host thread: runs what is waiting to run, from inside a call that
    // cannot return to the host's loop yet (closing a port waits this way).
    virtual void RunPosted() = 0;
};

}  // namespace pellor
