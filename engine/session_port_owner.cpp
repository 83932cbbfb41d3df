#include "session_port_owner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace pellor {

// What the monitor thread and the host's thread share; it outlives the owner
// in every queued task and every box still up.
struct SessionPortOwner::Shared {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Detached = false;
    uint64_t NextCall = 1;
    // Calls the monitor thread is blocked in, and those of them that wait for
    // a box to close. Vectors keep their storage, so a reply allocates none.
    std::vector<uint64_t> Waiting;
    std::vector<uint64_t> UserWaits;
    // The reply on its way over: the monitor thread waits until it has been
    // handled, so one slot is enough.
    ReplyHandoff Reply{};

    void Finish(uint64_t call) {
        std::lock_guard lock(Mutex);
        Remove(Waiting, call);
        Remove(UserWaits, call);
        Finished.notify_all();
    }

    static void Remove(std::vector<uint64_t>& calls, uint64_t call) {
        calls.erase(std::remove(calls.begin(), calls.end(), call), calls.end());
    }
    static bool Contains(const std::vector<uint64_t>& calls, uint64_t call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

SessionPortOwner::SessionPortOwner(SessionHost& host, ReplyAssembler& assembler, ReplyHandler onReply,
                                   FaultHandler onFault, DeviceGoneHandler onDeviceGone)
    : Host(host),
      Assembler(assembler),
      OnReply(std::move(onReply)),
      OnFault(std::move(onFault)),
      OnDeviceGone(std::move(onDeviceGone)),
      State(std::make_shared<Shared>()) {}

SessionPortOwner::~SessionPortOwner() { Detach(); }

void SessionPortOwner::ConsumeByte(uint8_t byte) { Assembler.FeedByte(byte, *this); }

template <typename Work>
void SessionPortOwner::CallAndWait(Work work, bool waitsForUser) {
    if (Host.OnHostThread()) {
        // The port reports a failed configuration step from Open, on the
        // host's thread itself: run it here, as waiting for this thread's
        // own loop would never end. An error box then stays up while Open
        // goes on.
        work(0);
        return;
    }
    std::unique_lock lock(State->Mutex);
    if (State->Detached) return;  // a session that is gone answers at once
    const uint64_t call = State->NextCall++;
    State->Waiting.push_back(call);
    if (waitsForUser) State->UserWaits.push_back(call);
    // Posted under the lock, so Detach cannot slip in between the check and
    // the post.
    Host.Post([state = State, call, work = std::move(work), waitsForUser] {
        if (!state->Detached)  // only Detach, on this same thread, sets it
            work(call);
        if (!waitsForUser || state->Detached) state->Finish(call);
    });
    State->Finished.wait(lock, [&] { return State->Detached || !Shared::Contains(State->Waiting, call); });
}

void SessionPortOwner::DeliverReply(const ReplyHandoff& handoff) {
    {
        std::lock_guard lock(State->Mutex);
        State->Reply = handoff;
    }
    CallAndWait(
        [this](uint64_t) {
            ReplyHandoff reply;
            {
                std::lock_guard lock(State->Mutex);
                reply = State->Reply;
            }
            OnReply(reply);
        },
        false);
}

void SessionPortOwner::ReportPortFault(const PortFaultFacts& fault) {
    CallAndWait(
        [this, fault](uint64_t call) {
            // The box outlives this call; its dismissal finishes the wait.
            OnFault(fault, [state = State, call] {
                if (call != 0) state->Finish(call);
            });
        },
        true);
}

void SessionPortOwner::NotifyDeviceGone() {
    CallAndWait([this](uint64_t) { OnDeviceGone(); }, false);
}

void SessionPortOwner::DeliverPendingSends() {
    {
        std::lock_guard lock(State->Mutex);
        if (State->Detached) return;
        for (uint64_t call : State->UserWaits) Shared::Remove(State->Waiting, call);
        State->UserWaits.clear();
        State->Finished.notify_all();
    }
    Host.RunPosted();
}

void SessionPortOwner::Detach() {
    std::lock_guard lock(State->Mutex);
    State->Detached = true;
    State->Finished.notify_all();
}

bool SessionPortOwner::Detached() const {
    std::lock_guard lock(State->Mutex);
    return State->Detached;
}

}  // namespace pellor
