// The serial tests' port owner: it runs the monitor's calls on the test's
// thread, as a session's host would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port_fault_facts.h"
#include "reply_assembler.h"
#include "serial_port_owner.h"
#include "test_support.h"

namespace pellor::test {

// Calls from the monitor thread wait until the test's thread runs them, in
// Pump or DeliverPendingSends; calls made on the test's thread run at once.
// Received bytes go through a reply assembler of its own.
class TestOwner : public SerialPortOwner, private ReplyReceiver {
public:
    TestOwner();

    void ConsumeByte(uint8_t byte) override { Assembler.FeedByte(byte, *this); }
    void ReportPortFault(const PortFaultFacts& fault) override;
    void NotifyDeviceGone() override;
    void NotifyLineEvent(LineEvent event, int portNumber) override;
    void DeliverPendingSends() override;

    // Runs the monitor's calls until done() holds; false after timeout.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = Patience);
    // Waits, without running it, until a call from the monitor is blocked.
    bool WaitForBlockedCall(std::chrono::milliseconds timeout = Patience);

    std::vector<ReplyHandoff> Replies;
    std::vector<PortFaultFacts> Faults;
    // Each fault as the window's box words it.
    std::vector<std::string> Errors;
    std::vector<LineEvent> Events;
    // For each device-gone notice, how many errors had been shown before it.
    std::vector<size_t> DeviceGoneAfterErrors;

private:
    void DeliverReply(const ReplyHandoff& handoff) override;
    void RunOnOwnerThread(std::function<void()> call);
    bool RunPending();

    ReplyAssembler Assembler;
    std::thread::id OwnerThread;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Calls;
    uint64_t Queued = 0;
    uint64_t Completed = 0;
};

}  // namespace pellor::test
