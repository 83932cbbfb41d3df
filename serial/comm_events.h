// The bits of a port's watched-event mask, as the main window passes them to
// SerialPort::Open, and the character whose arrival is an event of its own.
#pragma once

#include <cstdint>

namespace pellor {

inline constexpr uint32_t EvRxChar = 0x0001;  // a byte arrived: drain the input
inline constexpr uint32_t EvRxFlag = 0x0002;  // the event character arrived
inline constexpr uint32_t EvCts = 0x0008;     // CTS changed state
inline constexpr uint32_t EvBreak = 0x0040;   // a break on input
inline constexpr uint32_t EvErr = 0x0080;     // framing, overrun or parity error
inline constexpr uint32_t EvRing = 0x0100;    // ring indicator

// 'q', the second byte of every reply marker.
inline constexpr uint8_t EventCharacter = 0x71;

}  // namespace pellor
