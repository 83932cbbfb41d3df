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
        if (byte != ReplyMarker[0]) return;  // noise between replies
        Collection[0] = byte;
        Position = 1;
        return;
    }
    Collection[Position] = byte;
    if (Position == MarkerEnd) {
        if (!std::equal(ReplyMarker.begin(), ReplyMarker.end(), Collection.begin())) {
            // Keep what follows the next '#': it may be the start of the real
            // marker. Dropping it all would let the tail of a spoiled reply
            // swallow the next marker, and when that reply is resent unchanged
            // the same would happen to every resend.
            const auto next =
                std::find(Collection.begin() + 1, Collection.begin() + ReplyMarkerSize, ReplyMarker[0]);
            const auto kept = std::copy(next, Collection.begin() + ReplyMarkerSize, Collection.begin());
            std::fill(kept, Collection.end(), 0);
            Position = static_cast<int32_t>(kept - Collection.begin());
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
