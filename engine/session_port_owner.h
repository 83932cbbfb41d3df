// Carries the serial port's calls from its monitor thread to the session's
// host thread and waits there until they have been handled, as the port
// expects of its owner. Received bytes go through the reply assembler here,
// on the monitor thread; each complete reply crosses over. Detach makes every
// waiting and every later call return at once, so that a session about to
// end can stop the monitor without either side waiting for the other.
#pragma once

#include <functional>
#include <memory>

#include "reply_assembler.h"
#include "serial_port_owner.h"
#include "session_host.h"

namespace pellor {

class SessionPortOwner : public SerialPortOwner, private ReplyReceiver {
public:
    using ReplyHandler = std::function<void(const ReplyHandoff&)>;
    // Tells the user of the fault and calls dismissed (or drops it) once they
    // have closed its box; must not block.
    using FaultHandler = std::function<void(const PortFaultFacts& fault, std::function<void()> dismissed)>;
    using DeviceGoneHandler = std::function<void()>;

    // Built on the host's thread, which runs the handlers.
    SessionPortOwner(SessionHost& host, ReplyAssembler& assembler, ReplyHandler onReply, FaultHandler onFault,
                     DeviceGoneHandler onDeviceGone);
    ~SessionPortOwner() override;
    SessionPortOwner(const SessionPortOwner&) = delete;
    SessionPortOwner& operator=(const SessionPortOwner&) = delete;

    // Monitor thread.
    void ConsumeByte(uint8_t byte) override;
    // Monitor thread (or the host's thread, which runs it at once).
    void ReportPortFault(const PortFaultFacts& fault) override;
    // Monitor thread.
    void NotifyDeviceGone() override;

    // Host thread, while the port waits for its monitor to end. Also lets a
    // monitor thread go that waits for an error box to be dismissed: the box
    // stays up, but closing the port does not wait on the technician.
    void DeliverPendingSends() override;

    // Host thread: no handler runs after this returns.
    void Detach();
    bool Detached() const;

private:
    struct Shared;

    void DeliverReply(const ReplyHandoff& handoff) override;
    // Runs work(call) on the host's thread and waits until it has run, or
    // until Detach. A call that waits for the user ends when Shared::Finish
    // runs. The work travels inside the host's task, with no allocation.
    template <typename Work>
    void CallAndWait(Work work, bool waitsForUser);

    SessionHost& Host;
    ReplyAssembler& Assembler;
    ReplyHandler OnReply;
    FaultHandler OnFault;
    DeviceGoneHandler OnDeviceGone;
    std::shared_ptr<Shared> State;
};

}  // namespace pellor
