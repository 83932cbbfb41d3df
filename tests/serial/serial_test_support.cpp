/*
 * Carries port calls over to the thread that constructed the owner, so the recorded vectors are
 * filled on that thread alone and take no lock. A call from another thread joins Calls with a
 * ticket and blocks until Completed reaches it; PumpUntil and DeliverPendingSends drain the queue
 * through RunPending. Mutex guards just the queue and its two counters.
 */
#include "serial_test_support.h"

#include "port_fault_text.h"

namespace pellor::test {

TestOwner::TestOwner() : OwnerThread(std::this_thread::get_id()) {}

void TestOwner::DeliverReply(const ReplyHandoff& handoff) {
    RunOnOwnerThread([this, handoff] { Replies.push_back(handoff); });
}

void TestOwner::ReportPortFault(const PortFaultFacts& fault) {
    RunOnOwnerThread([this, fault] {
        Faults.push_back(fault);
        Errors.push_back(DescribePortFault(fault));
    });
}

void TestOwner::NotifyDeviceGone() {
    RunOnOwnerThread([this] { DeviceGoneAfterErrors.push_back(Errors.size()); });
}

void TestOwner::NotifyLineEvent(LineEvent event, int) {
    RunOnOwnerThread([this, event] { Events.push_back(event); });
}

void TestOwner::DeliverPendingSends() { RunPending(); }

void TestOwner::RunOnOwnerThread(std::function<void()> call) {
    if (std::this_thread::get_id() == OwnerThread) {
        call();
        return;
    }
    std::unique_lock lock(Mutex);
    Calls.push_back(std::move(call));
    const uint64_t ticket = ++Queued;
    Changed.notify_all();
    // Tickets follow queue order: with Completed at 3, the fifth call waits through a batch of one
    // and goes on after the next.
    Changed.wait(lock, [&] { return Completed >= ticket; });
}

bool TestOwner::RunPending() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(Mutex);
        calls.swap(Calls);
    }
    // The calls run with Mutex free, so other threads can queue meanwhile; those wait for the next
    // round.
    for (auto& call : calls) call();
    {
        std::lock_guard lock(Mutex);
        Completed += calls.size();
    }
    Changed.notify_all();
    return !calls.empty();
}

bool TestOwner::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RunPending();
        if (done()) return true;
        std::unique_lock lock(Mutex);
        if (!Changed.wait_until(lock, deadline, [this] { return !Calls.empty(); })) return done();
    }
}

bool TestOwner::WaitForBlockedCall(std::chrono::milliseconds timeout) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, timeout, [this] { return !Calls.empty(); });
}

}  // namespace pellor::test
