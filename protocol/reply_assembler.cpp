#include "reply_assembler.h"

#include <algorithm>

namespace pellor {

ReplyAssembler& ReplyAssembler::Program() {
    static ReplyAssembler assembler;
    return assembler;
}

void ReplyAssembler::FeedByte(uint8_t byte, ReplyReceiver& receiver) {
    constexpr int32_t MarkerEnd = ReplyMarkerSize - 1;
    constexpr int32_t LastByte = ReplyFrameSize - 1;

    if (Position == 0) {
        if (byte != ReplyMarker[0])
            return;  // noise between replies
        Collection[0] = byte;
        Position = 1;
        return;
    }
    Collection[Position] = byte;
    if (Position == MarkerEnd) {
        if (!std::equal(ReplyMarker.begin(), ReplyMarker.end(), Collection.begin())) {
            // The next reply must begin with a fresh '#'.
            Collection.fill(0);
            Position = 0;
            return;
        }
        Position = ReplyMarkerSize;
        return;
    }
    if (Position == LastByte) {
        std::copy(Collection.begin() + ReplyMarkerSize, Collection.end(), Handoff.begin());
        Position = 0;
        receiver.DeliverReply(Handoff);
        return;
    }
    ++Position;  // a '#' here is data, not a new start
}

}  // namespace pellor
