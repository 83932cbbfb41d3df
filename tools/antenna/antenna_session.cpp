/*
 * Turns each checked frame into an answer: a reply or silence, a line of description and, at the
 * end of a download, the image. Answer tries hang-up, silence and refusal with F in that order,
 * and only then lets Act carry out the command; faults that withhold or spoil a reply come after
 * that. Length and Blocks carry a download from frame to frame, so a length has to be announced
 * before blocks are kept. AssembleImage joins them, and Restart sets the version and silence that
 * later frames meet.
 */
#include "antenna_session.h"

#include <algorithm>
#include <cstdio>

#include "byte_order.h"

namespace pellor {
namespace {

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string CommandName(uint8_t code) {
    switch (static_cast<CommandCode>(code)) {
        case CommandCode::Connect:
            return "CONNECT";
        case CommandCode::QueryVersion:
            return "QUERY_VERSION";
        case CommandCode::AnnounceLength:
            return "ANNOUNCE_LENGTH";
        case CommandCode::DataBlock:
            return "DATA_BLOCK";
        case CommandCode::EndOfImage:
            return "END_OF_IMAGE";
    }
    return "command " + Hex(code);
}

// The command with its block number where it has one.
std::string Describe(const ParsedFrame& parsed) {
    std::string text = CommandName(parsed.Command);
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about
    // " " + std::to_string(...) in release builds.
    if (parsed.Command == static_cast<uint8_t>(CommandCode::DataBlock)) {
        text += ' ';
        text += std::to_string(parsed.BlockNumber);
    }
    return text;
}

// A period of 0 switches the fault off and also keeps the division from being by zero. Counts
// start at 1, so a period of 3 hits 3, 6 and 9.
bool Every(uint32_t period, uint32_t count) { return period != 0 && count % period == 0; }

std::array<uint8_t, ReplyFrameSize> Reply(ReplyLetter letter, int32_t argument, uint32_t version = 0) {
    return MakeReplyFrame(static_cast<uint8_t>(letter), argument, version);
}

}  // namespace

AntennaSession::AntennaSession(const AntennaOptions& options)
    : Options(options), ReportedVersion(options.FirmwareVersion) {}

FrameAnswer AntennaSession::Answer(const ParsedFrame& parsed, const uint8_t* frame, Clock::time_point now) {
    // Counted before any decision, so ignored and damaged frames use up numbers too.
    const uint32_t number = ++FramesSeen;
    FrameAnswer answer;
    answer.Description = "frame " + std::to_string(number) + ": ";

    if (Options.HangUpAfter != 0 && number == Options.HangUpAfter) {
        answer.Description += Describe(parsed) + " -> hang-up";
        answer.HangUp = true;
        return answer;
    }
    if (number <= Options.SilentFirst) {
        answer.Description += Describe(parsed) + " -> ignored (silent)";
        return answer;
    }
    if (SilentUntil && now < *SilentUntil) {
        answer.Description += Describe(parsed) + " -> ignored (reprogramming)";
        return answer;
    }

    std::optional<std::array<uint8_t, ReplyFrameSize>> reply;
    // None of these three refusals reaches Act, so a block answered with F is not stored and has
    // to be sent again.
    if (parsed.Verdict == FrameVerdict::BadChecksum) {
        answer.Description += "bad checksum -> F";
        reply = Reply(ReplyLetter::ChecksumFailed, ChecksumFailedArgument);
    } else if (parsed.Verdict == FrameVerdict::UnknownCommand) {
        answer.Description += "unknown " + CommandName(parsed.Command) + " -> F";
        reply = Reply(ReplyLetter::ChecksumFailed, ChecksumFailedArgument);
    } else if (Every(Options.FailEvery, number)) {
        answer.Description += Describe(parsed) + " -> F (injected)";
        reply = Reply(ReplyLetter::ChecksumFailed, ChecksumFailedArgument);
    } else {
        reply = Act(parsed, frame, now, answer);
    }
    if (!reply) return answer;

    // Act has already run: a dropped reply to a data block still leaves the block stored, and a
    // finished image is still handed to the caller. Only ImageAnswered is taken back, so --once
    // goes on waiting.
    if (Every(Options.DropEvery, number)) {
        answer.Description += " (reply dropped)";
        answer.ImageAnswered = false;
        return answer;
    }
    // Dropped replies are not counted here. If every frame earns a reply, DropEvery 3 and
    // CorruptEvery 2 drop frame 3 and corrupt frames 2 and 5, which carry replies 2 and 4.
    ++RepliesSent;
    if (Every(Options.CorruptEvery, RepliesSent)) {
        (*reply)[ReplyMarkerSize + HandoffCrcAt] ^= 0xFF;
        answer.Description += " (CRC corrupted)";
        answer.ImageAnswered = false;
    }
    if (Every(Options.StrayHashEvery, RepliesSent)) {
        answer.StrayHash = true;
        // The host still finds the reply behind it: the image stays answered.
        answer.Description += " (stray '#' before)";
    }
    answer.Reply = reply;
    return answer;
}

// Answer calls this only for frames with a good checksum and a known command. Nothing returned
// means that the host hears nothing.
std::optional<std::array<uint8_t, ReplyFrameSize>> AntennaSession::Act(const ParsedFrame& parsed,
                                                                       const uint8_t* frame,
                                                                       Clock::time_point now,
                                                                       FrameAnswer& answer) {
    const uint8_t* body = frame + CommandFrame::BodyOffset;
    std::string& text = answer.Description;
    switch (static_cast<CommandCode>(parsed.Command)) {
        case CommandCode::Connect: {
            const uint32_t signature = GetUint32Le(body);
            if (signature != ConnectSignature) {
                // Not a host this antenna knows: it keeps quiet.
                text += "CONNECT with signature " + Hex(signature) + " -> no answer";
                return std::nullopt;
            }
            text += "CONNECT -> S";
            return Reply(ReplyLetter::Connected, 0);
        }
        case CommandCode::QueryVersion:
            text += "QUERY_VERSION -> V " + Hex(ReportedVersion);
            return Reply(ReplyLetter::Version, 0, ReportedVersion);
        case CommandCode::AnnounceLength:
            // Each announcement starts the collection over, even one that repeats the same length.
            Length = GetUint32Le(body);
            Blocks.clear();
            text += "ANNOUNCE_LENGTH " + std::to_string(*Length) + " -> C";
            return Reply(ReplyLetter::LengthAccepted, 0);
        case CommandCode::DataBlock: {
            const uint32_t block = parsed.BlockNumber;
            text += "DATA_BLOCK " + std::to_string(block) + " -> D " + std::to_string(block);
            // Blocks are numbered from 1, and a block sent twice overwrites itself. Before any
            // announcement BlockCount is 0, so nothing is kept. AssembleImage relies on this range
            // check when it compares only the number of blocks.
            if (block >= 1 && block <= BlockCount())
                std::copy_n(body, CommandFrame::BlockSize, Blocks[block].begin());
            else
                text += " (outside the announced image, not kept)";
            return Reply(ReplyLetter::BlockReceived, static_cast<int32_t>(block));
        }
        case CommandCode::EndOfImage: {
            text += "END_OF_IMAGE -> E";
            std::string note;
            // Length and Blocks stay as they are, so a repeated END_OF_IMAGE, once any silence is
            // over, yields the image again. The reply is E even when no image results; only the
            // description and the image fields differ.
            answer.Image = AssembleImage(note);
            answer.ImageAnswered = answer.Image.has_value();
            text += note;
            if (answer.Image) Restart(now, text);
            return Reply(ReplyLetter::ImageComplete, 0);
        }
    }
    return std::nullopt;
}

void AntennaSession::Restart(Clock::time_point now, std::string& text) {
    // KeepOldVersion wins over VersionAfter when both are set.
    if (Options.VersionAfter && !Options.KeepOldVersion) ReportedVersion = *Options.VersionAfter;
    if (Options.KeepOldVersion)
        text += " (keeps version " + Hex(ReportedVersion) + ")";
    else if (Options.VersionAfter)
        text += " (now version " + Hex(ReportedVersion) + ")";
    if (Options.RestartSilenceSeconds == 0) return;
    // Counted from the arrival of END_OF_IMAGE. Its own E still goes out, because Answer checks
    // the silence before it calls Act.
    SilentUntil = now + std::chrono::seconds(Options.RestartSilenceSeconds);
    text += " (reprogramming for " + std::to_string(Options.RestartSilenceSeconds) + " s)";
}

uint32_t AntennaSession::BlockCount() const {
    if (!Length) return 0;
    // Rounds up, so a length of BlockSize + 1 needs 2 blocks and a length of 0 needs none. The sum
    // is done in 64 bits because a length near the 32-bit limit would wrap.
    return static_cast<uint32_t>((uint64_t(*Length) + CommandFrame::BlockSize - 1) / CommandFrame::BlockSize);
}

std::optional<std::vector<uint8_t>> AntennaSession::AssembleImage(std::string& note) const {
    if (!Length) {
        note = " (no length announced, no image)";
        return std::nullopt;
    }
    const uint32_t count = BlockCount();
    // Every stored number lies in 1..count, so equal counts mean that no block is missing, and the
    // subtraction below cannot wrap. An announced length of 0 passes with no blocks and gives an
    // empty image.
    if (Blocks.size() != count) {
        note = " (image incomplete: " + std::to_string(count - Blocks.size()) + " of " +
               std::to_string(count) + " blocks missing)";
        return std::nullopt;
    }
    std::vector<uint8_t> image;
    // Reserved only once all the blocks are in, so a large claimed length alone costs no memory.
    image.reserve(*Length);
    for (const auto& [number, block] : Blocks) {
        // The map yields blocks in ascending order, whatever order they arrived in. The last one
        // is cut to what the length still needs: 2 * BlockSize + 10 bytes take two whole blocks
        // and then 10 bytes.
        const size_t take = std::min<size_t>(CommandFrame::BlockSize, *Length - image.size());
        image.insert(image.end(), block.begin(), block.begin() + take);
    }
    note = " (image of " + std::to_string(image.size()) + " bytes complete)";
    return image;
}

}  // namespace pellor
