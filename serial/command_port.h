// What the update controller needs of the serial port: whether it is open,
// and a way to queue one frame for the monitor thread to send.
#pragma once

#include <cstdint>

namespace pellor {

class CommandPort {
public:
    virtual ~CommandPort() = default;
    virtual bool IsOpen() const = 0;
    // Copies count bytes (1..write-buffer size) and returns at once.
    virtual void QueueWrite(const uint8_t* bytes, int32_t count) = 0;
};

}  // namespace pellor
