#include "window_port_owner.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace pellor {

struct WindowPortOwner::Shared {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Detached = false;
    uint64_t NextCall = 1;  // 0 stands for a call made on the window thread
    // Calls the monitor thread is blocked in, and those of them that wait for
    // a box to close. Vectors keep their storage, so a reply allocates none.
    std::vector<uint64_t> Waiting;
    std::vector<uint64_t> UserWaits;
};

namespace {

void Remove(std::vector<uint64_t>& calls, uint64_t call) {
    calls.erase(std::remove(calls.begin(), calls.end(), call), calls.end());
}

bool Contains(const std::vector<uint64_t>& calls, uint64_t call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

}  // namespace

// Finishes its call when destroyed: after the handler has run, or when the
// queued call is dropped unrun, so a waiting monitor thread is never left
// behind by a call that cannot happen any more. Moves with the queued call.
class WindowPortOwner::Completion {
public:
    Completion(std::shared_ptr<Shared> state, uint64_t call) : State(std::move(state)), Call(call) {}
    ~Completion() {
        if (!State)
            return;  // moved from
        std::lock_guard lock(State->Mutex);
        Remove(State->Waiting, Call);
        Remove(State->UserWaits, Call);
        State->Finished.notify_all();
    }
    Completion(Completion&& other) noexcept : State(std::move(other.State)), Call(other.Call) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    Completion& operator=(Completion&&) = delete;

private:
    std::shared_ptr<Shared> State;
    uint64_t Call;
};

WindowPortOwner::WindowPortOwner(ReplyHandler onReply, ErrorHandler onError)
    : OnReply(std::move(onReply)), OnError(std::move(onError)), State(std::make_shared<Shared>()) {}

WindowPortOwner::~WindowPortOwner() { Detach(); }

template <typename Work>
void WindowPortOwner::CallAndWait(Work work, bool waitsForUser) {
    if (QThread::currentThread() == Context.thread()) {
        // The port reports a failed configuration step from Open, on the
        // window thread itself: run it here, as waiting for this thread's
        // own event loop would never end. An error box then stays up while
        // Open goes on.
        work(Completion(State, 0));
        return;
    }
    std::unique_lock lock(State->Mutex);
    if (State->Detached)
        return;  // a window that is gone answers at once
    const uint64_t call = State->NextCall++;
    State->Waiting.push_back(call);
    if (waitsForUser)
        State->UserWaits.push_back(call);
    // Posted under the lock, so Detach cannot slip in between the check and
    // the post; the completion travels only with the queued call.
    QMetaObject::invokeMethod(
        &Context,
        [work = std::move(work), completion = Completion(State, call)]() mutable { work(std::move(completion)); },
        Qt::QueuedConnection);
    State->Finished.wait(lock, [&] { return State->Detached || !Contains(State->Waiting, call); });
}

void WindowPortOwner::DeliverReply(const ReplyHandoff& handoff) {
    // The window gets its own copy, so the hand-off stays valid even if a
    // detach lets the monitor thread go on before the handler has run.
    CallAndWait([this, handoff](Completion) {
        if (!Detached())
            OnReply(handoff);
    }, false);
}

void WindowPortOwner::ShowPortError(const std::string& message) {
    CallAndWait([this, message](Completion completion) {
        if (Detached())
            return;
        // The box outlives this call; its dismissal finishes the wait.
        auto shared = std::make_shared<Completion>(std::move(completion));
        OnError(message, [shared] {});
    }, true);
}

void WindowPortOwner::DeliverPendingSends() {
    {
        std::lock_guard lock(State->Mutex);
        if (State->Detached)
            return;
        for (uint64_t call : State->UserWaits)
            Remove(State->Waiting, call);
        State->UserWaits.clear();
        State->Finished.notify_all();
    }
    QCoreApplication::processEvents();
}

void WindowPortOwner::Detach() {
    std::lock_guard lock(State->Mutex);
    State->Detached = true;
    State->Finished.notify_all();
}

bool WindowPortOwner::Detached() const {
    std::lock_guard lock(State->Mutex);
    return State->Detached;
}

}  // namespace pellor
