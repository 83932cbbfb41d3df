#include "reply_frame.h"

#include <algorithm>

#include "byte_order.h"
#include "crc32_mpeg.h"

namespace pellor {
namespace {

// Offsets within the hand-off (reply offset minus 8).
constexpr size_t ArgumentAt = 0;
constexpr size_t SeparatorAt = 4;
constexpr size_t LetterAt = 5;
constexpr size_t VersionAt = 6;
constexpr size_t CrcAt = 10;

}  // namespace

std::optional<ReplyFields> CheckReply(const ReplyHandoff& bytes) {
    if (Crc32Mpeg(bytes.data(), CrcAt) != GetUint32Le(&bytes[CrcAt]))
        return std::nullopt;
    ReplyFields fields;
    fields.Argument = static_cast<int32_t>(GetUint32Le(&bytes[ArgumentAt]));
    fields.Separator = bytes[SeparatorAt];
    fields.Letter = bytes[LetterAt];
    fields.Version = GetUint32Le(&bytes[VersionAt]);
    return fields;
}

std::array<uint8_t, ReplyFrameSize> MakeReplyFrame(uint8_t letter, int32_t argument, uint32_t version) {
    std::array<uint8_t, ReplyFrameSize> frame{};
    std::copy(ReplyMarker.begin(), ReplyMarker.end(), frame.begin());
    uint8_t* body = frame.data() + ReplyMarkerSize;
    PutUint32Le(body + ArgumentAt, static_cast<uint32_t>(argument));
    body[SeparatorAt] = ReplySeparator;
    body[LetterAt] = letter;
    PutUint32Le(body + VersionAt, version);
    PutUint32Le(body + CrcAt, Crc32Mpeg(body, CrcAt));
    return frame;
}

}  // namespace pellor
