// Turns the bytes received from the antenna into complete replies. The
// program has one assembler for its whole run; the serial port's monitor
// thread feeds it and it hands each reply to a ReplyReceiver.
#pragma once

#include <array>
#include <cstdint>

#include "reply_frame.h"

namespace pellor {

// Whoever takes a completed reply. DeliverReply blocks until the reply has
// been handled; the hand-off bytes stay unchanged until it returns.
class ReplyReceiver {
public:
    virtual ~ReplyReceiver() = default;
    virtual void DeliverReply(const ReplyHandoff& handoff) = 0;
};

class ReplyAssembler {
public:
    // The one assembler the program's serial ports feed. Its state survives
    // closing and reopening a port, so a reply cut short by a close is
    // completed by the bytes that arrive after the next open.
    static ReplyAssembler& Program();

    // Called on the monitor thread only, for every byte received, in order.
    // A byte that completes a reply is handed to receiver before this returns.
    void FeedByte(uint8_t byte, ReplyReceiver& receiver);

    const ReplyHandoff& LastHandoff() const { return Handoff; }

private:
    std::array<uint8_t, ReplyFrameSize> Collection{};
    int32_t Position = 0;  // bytes of the current reply held, 0..23
    ReplyHandoff Handoff{};
};

}  // namespace pellor
