// Finds and checks the host's 272-byte command frames in the bytes the
// virtual antenna receives. Pure functions over bytes, so they can be fuzzed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "command_frame.h"

namespace pellor {

enum class FrameVerdict {
    Valid,
    BadChecksum,     // the CRC over bytes 0..251 does not match
    UnknownCommand,  // the checksum holds but the code is none of the five
};

struct ParsedFrame {
    size_t Offset = 0;  // where the frame starts in the scanned bytes
    FrameVerdict Verdict = FrameVerdict::Valid;
    uint8_t Command = 0;
    uint32_t BlockNumber = 0;
};

struct FrameScan {
    // Leading bytes the caller may drop: noise before a frame start, and the
    // frame itself when one was found. A frame start cut off at the end of
    // the bytes is kept for the next scan.
    size_t Consumed = 0;
    std::optional<ParsedFrame> Frame;
};

// Looks for the first complete frame in bytes[0..count).
FrameScan ScanFrame(const uint8_t* bytes, size_t count);

// Checks the CommandFrame::Size bytes of one frame that begins with
// CommandFrame::Start.
ParsedFrame CheckFrame(const uint8_t* frame);

}  // namespace pellor
