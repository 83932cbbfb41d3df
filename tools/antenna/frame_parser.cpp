#include "frame_parser.h"

#include <algorithm>

#include "byte_order.h"
#include "command_frame.h"
#include "crc32_mpeg.h"

namespace pellor {
namespace {

bool IsKnownCommand(uint8_t code) {
    switch (static_cast<CommandCode>(code)) {
        case CommandCode::Connect:
        case CommandCode::QueryVersion:
        case CommandCode::AnnounceLength:
        case CommandCode::DataBlock:
        case CommandCode::EndOfImage:
            return true;
    }
    return false;
}

// How many of the last bytes could be the beginning of a frame start.
size_t PartialStartAtEnd(const uint8_t* bytes, size_t count) {
    for (size_t keep = std::min(count, CommandFrame::Start.size() - 1); keep > 0; --keep) {
        if (std::equal(bytes + count - keep, bytes + count, CommandFrame::Start.begin())) return keep;
    }
    return 0;
}

}  // namespace

ParsedFrame CheckFrame(const uint8_t* frame) {
    ParsedFrame parsed;
    parsed.Command = frame[CommandFrame::CommandOffset];
    parsed.BlockNumber = GetUint32Le(frame + CommandFrame::BlockNumberOffset);
    const uint32_t expected = FrameCrc32(frame, CommandFrame::SealedCount);
    if (GetUint32Le(frame + CommandFrame::CrcOffset) != expected)
        parsed.Verdict = FrameVerdict::BadChecksum;
    else if (!IsKnownCommand(parsed.Command))
        parsed.Verdict = FrameVerdict::UnknownCommand;
    return parsed;
}

FrameScan ScanFrame(const uint8_t* bytes, size_t count) {
    FrameScan scan;
    const uint8_t* end = bytes + count;
    const uint8_t* start = std::search(bytes, end, CommandFrame::Start.begin(), CommandFrame::Start.end());
    if (start == end) {
        scan.Consumed = count - PartialStartAtEnd(bytes, count);
        return scan;
    }
    const size_t offset = static_cast<size_t>(start - bytes);
    if (count - offset < CommandFrame::Size) {
        scan.Consumed = offset;  // wait for the rest of this frame
        return scan;
    }
    // A frame is taken whole once its start is seen; a start inside it is data.
    ParsedFrame parsed = CheckFrame(start);
    parsed.Offset = offset;
    scan.Frame = parsed;
    scan.Consumed = offset + CommandFrame::Size;
    return scan;
}

}  // namespace pellor
