// What SerialPort::Open asks of the line: speed, character format, the line
// events watched and the largest write, and the port timeouts. Shared by the
// port and its platform device.
#pragma once

#include <chrono>
#include <cstdint>

#include "line_events.h"

namespace pellor {

struct LineSettings {
    uint32_t BaudRate = 9600;
    char Parity = 'N';  // N, E, O, M or S; anything else means none
    uint8_t DataBits = 8;
    uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    // Without Received nothing is read: bytes wait in the driver until the
    // next write purges them.
    LineEvents Watched{LineEvent::Received};
    uint32_t WriteBufferSize = 1024;  // bytes QueueWrite takes at most
};

// Zero means the timeout is not used, which is the only way the window opens
// a port.
struct PortTimeouts {
    std::chrono::milliseconds ReadInterval{0};
    std::chrono::milliseconds ReadTotalMultiplier{0};
    std::chrono::milliseconds ReadTotalConstant{0};
    std::chrono::milliseconds WriteTotalMultiplier{0};
    std::chrono::milliseconds WriteTotalConstant{0};
};

}  // namespace pellor
