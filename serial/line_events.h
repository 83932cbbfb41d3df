// The line events a port can watch and report, as a set of our own: the
// session passes the ones it watches to SerialPort::Open, and each platform's
// device turns them into what its driver counts.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace pellor {

// Simultaneous events reach the owner in this order, Received aside.
enum class LineEvent : uint8_t {
    Received,        // a byte arrived: watched, the monitor drains the input
    EventCharacter,  // the event character arrived
    Cts,             // CTS changed state
    Break,           // a break on input
    Error,           // framing, overrun or parity error
    Ring,            // ring indicator
};

class LineEvents {
public:
    constexpr LineEvents() = default;
    constexpr LineEvents(std::initializer_list<LineEvent> events) {
        for (const LineEvent event : events) Add(event);
    }

    constexpr void Add(LineEvent event) { Bits |= Bit(event); }
    constexpr bool Has(LineEvent event) const { return (Bits & Bit(event)) != 0; }
    constexpr bool Empty() const { return Bits == 0; }
    constexpr LineEvents& operator|=(LineEvents other) {
        Bits |= other.Bits;
        return *this;
    }
    constexpr bool operator==(const LineEvents&) const = default;

private:
    static constexpr uint32_t Bit(LineEvent event) { return uint32_t{1} << static_cast<unsigned>(event); }

    uint32_t Bits = 0;
};

// 'q', the second byte of every reply marker.
inline constexpr uint8_t EventCharacter = 0x71;

}  // namespace pellor
