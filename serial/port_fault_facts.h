// A serial call that failed on an open port, as facts: which step, the
// system's code and whether the device is gone. SerialPort hands them to its
// owner; the words for people are made above this layer.
#pragma once

#include <cstdint>

namespace pellor {

enum class PortOperation : uint8_t {
    SetTimeouts,    // configuring: the driver's timeouts
    WatchEvents,    // configuring: the line events the driver reports
    ReadSettings,   // configuring: the line's present settings
    ApplySettings,  // configuring: speed and character format
    Wait,           // the monitor's wait for something to do
    Read,
    Write,        // a write refused at once
    FinishWrite,  // a write that failed while it waited to complete
};

struct PortFaultFacts {
    PortOperation Operation = PortOperation::Wait;
    int Error = 0;            // errno on Linux, GetLastError() on Windows
    bool DeviceGone = false;  // hung up or unplugged: nothing passes until Close
    int32_t PortNumber = 0;
};

}  // namespace pellor
