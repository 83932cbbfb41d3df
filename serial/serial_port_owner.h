// What a SerialPort needs of its owner (the update session, or a test): every
// call from the monitor thread blocks until the owner's thread has handled
// it, and the owner says how its pending calls are run while Close waits.
#pragma once

#include <cstdint>
#include <string>

namespace pellor {

// Line events a port may report; the values are the notification numbers
// the window would receive. The main window acts on none of them.
enum class LineEvent : int {
    Cts = 0x66B,
    RxFlag = 0x671,
    Break = 0x66A,
    Error = 0x66D,
    Ring = 0x66E,
};

class SerialPortOwner {
public:
    virtual ~SerialPortOwner() = default;

    // Monitor thread: every byte received, in order. The transport knows no
    // frames; the owner decides what the bytes mean.
    virtual void ConsumeByte(uint8_t byte) = 0;

    // Shows the "Application Error" box and returns once it has been
    // dismissed; the owner's window stays usable meanwhile. Called on the
    // monitor thread, and on the owner's own thread when a configuration step
    // of Open fails.
    virtual void ShowPortError(const std::string& message) = 0;

    // Monitor thread: the device is gone for good (hung up, unplugged):
    // nothing more will pass until the port is closed. Called once, just
    // before the box that reports the failure.
    virtual void NotifyDeviceGone() {}

    // Monitor thread: a watched line event happened.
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
