// What the virtual antenna makes of each frame: the reply it owes, with the
// faults its switches inject, and the image it collects. No I/O; main.cpp
// moves the bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "antenna_options.h"
#include "command_frame.h"
#include "frame_parser.h"
#include "reply_frame.h"

namespace pellor {

struct FrameAnswer {
    std::string Description;  // what happened, for the frame's line
    std::optional<std::array<uint8_t, ReplyFrameSize>> Reply;
    bool HangUp = false;
    // A lone '#' goes out just before the reply. The host takes it for the
    // start of a reply, finds the marker spoiled, and starts again at the
    // real reply's '#', so the reply still arrives.
    bool StrayHash = false;
    // On END_OF_IMAGE after every block of the announced length arrived.
    std::optional<std::vector<uint8_t>> Image;
    // The host takes the reply, which ends an image: what --once waits for.
    bool ImageAnswered = false;
};

class AntennaSession {
public:
    explicit AntennaSession(const AntennaOptions& options);

    using Clock = std::chrono::steady_clock;

    // frame: the 272 bytes that parsed gave its verdict on; now: when it arrived.
    FrameAnswer Answer(const ParsedFrame& parsed, const uint8_t* frame, Clock::time_point now);
    FrameAnswer Answer(const ParsedFrame& parsed, const uint8_t* frame) {
        return Answer(parsed, frame, Clock::now());
    }

private:
    using Block = std::array<uint8_t, CommandFrame::BlockSize>;

    std::optional<std::array<uint8_t, ReplyFrameSize>> Act(const ParsedFrame& parsed, const uint8_t* frame,
                                                           Clock::time_point now, FrameAnswer& answer);
    std::optional<std::vector<uint8_t>> AssembleImage(std::string& note) const;
    uint32_t BlockCount() const;

    // A complete image was taken: the unit reprograms itself and restarts.
    void Restart(Clock::time_point now, std::string& text);

    AntennaOptions Options;
    uint32_t ReportedVersion;
    std::optional<Clock::time_point> SilentUntil;  // while it reprograms
    uint32_t FramesSeen = 0;
    uint32_t RepliesSent = 0;
    std::optional<uint32_t> Length;  // from the last ANNOUNCE_LENGTH
    // Only blocks inside the announced length are kept, so memory grows with
    // what the host really sends, never with a number it claims.
    std::map<uint32_t, Block> Blocks;
};

}  // namespace pellor
