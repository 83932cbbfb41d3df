// What a SerialPort needs of its owner (the update session, or a test): every
// call from the monitor thread blocks until the owner's thread has handled
// it, and the owner says how its pending calls are run while Close waits.
#pragma once

#include <cstdint>

#include "line_events.h"
#include "port_fault_facts.h"

namespace pellor {

class SerialPortOwner {
public:
    virtual ~SerialPortOwner() = default;

    // Monitor thread: every byte received, in order. The transport knows no
    // frames; the owner decides what the bytes mean.
    virtual void ConsumeByte(uint8_t byte) = 0;

    // A serial call failed: the owner tells the user and returns once they
    // have seen it (the window's box is dismissed; the window stays usable
    // meanwhile). Called on the monitor thread, and on the owner's own thread
    // when a configuration step of Open fails.
    virtual void ReportPortFault(const PortFaultFacts& fault) = 0;

    // Monitor thread: the device is gone for good (hung up, unplugged):
    // nothing more will pass until the port is closed. Called once, just
    // before the fault is reported.
    virtual void NotifyDeviceGone() {}

    // Monitor thread: a watched line event happened (never Received).
    virtual void NotifyLineEvent(LineEvent event, int portNumber) {
        (void)event;
        (void)portNumber;
    }

    // Owner's thread, from Close or Open while they wait for the monitor
    // thread to end: run the calls the monitor thread is blocked in, so it can
    // finish them and see the stop.
    virtual void DeliverPendingSends() = 0;
};

}  // namespace pellor
