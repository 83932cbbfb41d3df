#include "window_port_owner.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <set>

namespace pellor {

struct WindowPortOwner::Shared {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Detached = false;
    uint64_t NextCall = 1;  // 0 stands for a call made on the window thread
    std::set<uint64_t> Waiting;  // calls the monitor thread is blocked in
    std::set<uint64_t> UserWaits;  // those of them that wait for a box to close
};

// Finishes its call when destroyed: after the handler has run, or when the
// queued call is dropped unrun, so a waiting monitor thread is never left
// behind by a call that cannot happen any more.
class WindowPortOwner::Completion {
public:
    Completion(std::shared_ptr<Shared> state, uint64_t call) : State(std::move(state)), Call(call) {}
    ~Completion() {
        std::lock_guard lock(State->Mutex);
        State->Waiting.erase(Call);
        State->UserWaits.erase(Call);
        State->Finished.notify_all();
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

private:
    std::shared_ptr<Shared> State;
    uint64_t Call;
};

WindowPortOwner::WindowPortOwner(ReplyHandler onReply, ErrorHandler onError)
    : OnReply(std::move(onReply)), OnError(std::move(onError)), State(std::make_shared<Shared>()) {}

WindowPortOwner::~WindowPortOwner() { Detach(); }

void WindowPortOwner::DeliverReply(const ReplyHandoff& handoff) {
    // The window gets its own copy, so the hand-off stays valid even if a
    // detach lets the monitor thread go on before the handler has run.
    CallAndWait([this, handoff](std::shared_ptr<Completion>) {
        if (!Detached())
            OnReply(handoff);
    }, false);
}

void WindowPortOwner::ShowPortError(const std::string& message) {
    CallAndWait([this, message](std::shared_ptr<Completion> completion) {
        if (!Detached())
            OnError(message, [completion] {});
    }, true);
}

void WindowPortOwner::CallAndWait(std::function<void(std::shared_ptr<Completion>)> work, bool waitsForUser) {
    if (QThread::currentThread() == Context.thread()) {
        // The port reports a failed configuration step from Open, on the
        // window thread itself: run it here, as waiting for this thread's
        // own event loop would never end. An error box then stays up while
        // Open goes on.
        work(std::make_shared<Completion>(State, 0));
        return;
    }
    std::unique_lock lock(State->Mutex);
    if (State->Detached)
        return;  // a window that is gone answers at once
    const uint64_t call = State->NextCall++;
    State->Waiting.insert(call);
    if (waitsForUser)
        State->UserWaits.insert(call);
    auto completion = std::make_shared<Completion>(State, call);
    // Posted under the lock, so Detach cannot slip in between the check and
    // the post; the completion travels only with the queued call.
    QMetaObject::invokeMethod(
        &Context, [work = std::move(work), completion = std::move(completion)]() mutable { work(std::move(completion)); },
        Qt::QueuedConnection);
    State->Finished.wait(lock, [&] { return State->Detached || State->Waiting.count(call) == 0; });
}

void WindowPortOwner::DeliverPendingSends() {
    {
        std::lock_guard lock(State->Mutex);
        if (State->Detached)
            return;
        for (uint64_t call : State->UserWaits)
            State->Waiting.erase(call);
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
