// The 24-byte reply the antenna sends for every command frame, and the check
// the host applies to the 16 bytes after its marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pellor {

inline constexpr size_t ReplyFrameSize = 24;
inline constexpr size_t ReplyMarkerSize = 8;
inline constexpr std::array<uint8_t, ReplyMarkerSize> ReplyMarker = {'#', 'q', 'o', 'r', 'v', 'a', 'n', 'e'};
inline constexpr uint8_t ReplySeparator = '#';

// Reply bytes 8..23: argument, separator, letter, version, CRC, spare.
using ReplyHandoff = std::array<uint8_t, ReplyFrameSize - ReplyMarkerSize>;

// Where each field sits in the hand-off; in the reply, add ReplyMarkerSize.
inline constexpr size_t HandoffArgumentAt = 0;
inline constexpr size_t HandoffSeparatorAt = 4;
inline constexpr size_t HandoffLetterAt = 5;
inline constexpr size_t HandoffVersionAt = 6;
inline constexpr size_t HandoffCrcAt = 10;  // the CRC covers the bytes before it

enum class ReplyLetter : uint8_t {
    Connected = 'S',
    Version = 'V',
    ChecksumFailed = 'F',
    LengthAccepted = 'C',
    BlockReceived = 'D',
    ImageComplete = 'E',
};

// Argument of an F reply: the bytes FF FF FF FF.
inline constexpr int32_t ChecksumFailedArgument = -1;

struct ReplyFields {
    int32_t Argument = 0;
    uint8_t Separator = 0;
    uint8_t Letter = 0;
    uint32_t Version = 0;
};

// The fields of a reply whose CRC over bytes 8..17 holds; nothing otherwise.
// The spare bytes are neither checked nor read.
std::optional<ReplyFields> CheckReply(const ReplyHandoff& bytes);

// A complete reply frame with a correct CRC, as an antenna sends it.
std::array<uint8_t, ReplyFrameSize> MakeReplyFrame(uint8_t letter, int32_t argument, uint32_t version = 0);

}  // namespace pellor
