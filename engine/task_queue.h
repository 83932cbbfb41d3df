// The tasks waiting for a session host's thread, first in, first out: any
// thread adds, the host's thread takes. The Qt, Win32 and headless hosts
// each keep one and wake their own loop when Push says so. The tasks wait in
// a ring that grows when full and keeps its size, so that once a session
// runs, handing work over allocates nothing.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "inline_task.h"

namespace pellor {

class TaskQueue {
public:
    TaskQueue();
    // Drops what has not run.
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Any thread: queues task behind the others. True when it is the only
    // one, so the caller wakes the host's loop: a task behind others is run
    // by the wake already on its way or by the loop emptying the queue now.
    // A closed queue drops the task, and returns false.
    bool Push(InlineTask task);

    // Host thread: the oldest task, or an empty one when none waits. It is
    // run and destroyed outside the queue's lock, so that it may post.
    InlineTask TakeNext();
    // Host thread: runs the waiting tasks one at a time, and those they post,
    // until none waits. A task may itself call RunWaiting.
    void RunWaiting();

    bool Empty() const;

    // Any thread: drops the waiting tasks, and every one pushed later.
    void Close();

private:
    // Under the lock: room for one more, the order kept.
    void Grow();

    mutable std::mutex Mutex;
    std::vector<InlineTask> Ring;  // every slot from Head on for Count is a waiting task
    size_t Head = 0;
    size_t Count = 0;
    bool Closed = false;
};

}  // namespace pellor
