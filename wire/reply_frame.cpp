/*
 * Builds and decodes antenna replies through the same hand-off offsets, so the 16 bytes
 * MakeReplyFrame puts after the marker pass CheckReply and give back the same fields.
 */
#include "reply_frame.h"

#include <algorithm>

#include "byte_order.h"
#include "crc32_mpeg.h"

namespace pellor {

std::optional<ReplyFields> CheckReply(const ReplyHandoff& bytes) {
    if (Crc32Mpeg(bytes.data(), HandoffCrcAt) != GetUint32Le(&bytes[HandoffCrcAt])) return std::nullopt;
    ReplyFields fields;
    // The signed cast turns FF FF FF FF into -1, which is ChecksumFailedArgument.
    fields.Argument = static_cast<int32_t>(GetUint32Le(&bytes[HandoffArgumentAt]));
    fields.Separator = bytes[HandoffSeparatorAt];
    fields.Letter = bytes[HandoffLetterAt];
    fields.Version = GetUint32Le(&bytes[HandoffVersionAt]);
    return fields;
}

std::array<uint8_t, ReplyFrameSize> MakeReplyFrame(uint8_t letter, int32_t argument, uint32_t version) {
    std::array<uint8_t, ReplyFrameSize> frame{};
    std::copy(ReplyMarker.begin(), ReplyMarker.end(), frame.begin());
    uint8_t* body = frame.data() + ReplyMarkerSize;
    PutUint32Le(body + HandoffArgumentAt, static_cast<uint32_t>(argument));
    body[HandoffSeparatorAt] = ReplySeparator;
    body[HandoffLetterAt] = letter;
    PutUint32Le(body + HandoffVersionAt, version);
    // Must follow the field writes, since it sums body bytes 0..9; the result fills frame bytes
    // 18..21, and 22..23 stay zero.
    PutUint32Le(body + HandoffCrcAt, Crc32Mpeg(body, HandoffCrcAt));
    return frame;
}

}  // namespace pellor
