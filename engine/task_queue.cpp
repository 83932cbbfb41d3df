#include "task_queue.h"

#include <utility>

namespace pellor {
namespace {

// Enough for the few tasks a session has in flight at once; the ring doubles
// beyond it.
constexpr size_t InitialSlots = 16;

}  // namespace

TaskQueue::TaskQueue() : Ring(InitialSlots) {}

TaskQueue::~TaskQueue() { Close(); }

bool TaskQueue::Push(InlineTask task) {
    {
        std::lock_guard lock(Mutex);
        if (!Closed) {
            if (Count == Ring.size()) Grow();
            Ring[(Head + Count) % Ring.size()] = std::move(task);
            return ++Count == 1;
        }
    }
    // Dropped outside the lock: its captures may post on their way out.
    task = nullptr;
    return false;
}

void TaskQueue::Grow() {
    std::vector<InlineTask> larger(Ring.size() * 2);
    for (size_t i = 0; i < Count; ++i) larger[i] = std::move(Ring[(Head + i) % Ring.size()]);
    Ring.swap(larger);
    Head = 0;
}

InlineTask TaskQueue::TakeNext() {
    std::lock_guard lock(Mutex);
    if (Count == 0) return nullptr;
    InlineTask task = std::move(Ring[Head]);
    Head = (Head + 1) % Ring.size();
    --Count;
    return task;
}

void TaskQueue::RunWaiting() {
    while (InlineTask task = TakeNext()) task();
}

bool TaskQueue::Empty() const {
    std::lock_guard lock(Mutex);
    return Count == 0;
}

void TaskQueue::Close() {
    std::vector<InlineTask> dropped;
    {
        std::lock_guard lock(Mutex);
        Closed = true;
        dropped.swap(Ring);
        Head = 0;
        Count = 0;
    }
    // Destroyed outside the lock, as in Push.
}

}  // namespace pellor
