// What the virtual antenna answers, what it keeps of an image, and the faults
// its switches inject.
#include "antenna_session.h"

#include <gtest/gtest.h>

#include <numeric>

#include "command_frame.h"

namespace pellor {
namespace {

// Drops the marker, copies the rest into the form CheckReply takes and lets it judge the reply.
// The result is empty both when there is no reply and when CheckReply refuses one; Outcome tells
// the two apart by looking at Reply first. std::copy checks no bounds, so the reply less its
// marker must fit the handoff.
std::optional<ReplyFields> Fields(const FrameAnswer& answer) {
    if (!answer.Reply) return std::nullopt;
    ReplyHandoff handoff{};
    std::copy(answer.Reply->begin() + ReplyMarkerSize, answer.Reply->end(), handoff.begin());
    return CheckReply(handoff);
}

// The check runs on the bytes exactly as they stand, so a test can damage the frame beforehand and
// have the session see the failed verdict.
FrameAnswer Send(AntennaSession& session, const CommandFrame& frame) {
    return session.Answer(CheckFrame(frame.Data()), frame.Data());
}

// The same with the time given by the caller, so that the restart test can step through seconds of
// silence without waiting.
FrameAnswer SendAt(AntennaSession& session, const CommandFrame& frame, AntennaSession::Clock::time_point at) {
    return session.Answer(CheckFrame(frame.Data()), frame.Data(), at);
}

// One letter per frame: the reply's letter, '*' for a reply whose CRC fails,
// '-' for none and 'H' for a hang-up; '#' before a reply led by a stray '#'.
std::string Outcome(const FrameAnswer& answer) {
    // Tested first, so a hang-up shows as H whether or not the answer also carries a reply.
    if (answer.HangUp) return "H";
    if (!answer.Reply) return "-";
    const std::optional<ReplyFields> fields = Fields(answer);
    return (answer.StrayHash ? "#" : "") + (fields ? std::string(1, static_cast<char>(fields->Letter)) : "*");
}

class AntennaSessionTest : public ::testing::Test {
protected:
    // The marker is set once for each test's fixture. The Prepare calls then reuse this one frame,
    // so each must be sent before the next is prepared.
    AntennaSessionTest() { Frame.InitMarker(); }
    CommandFrame Frame;
};

TEST_F(AntennaSessionTest, AnswersEachCommandAndRebuildsTheImage) {
    AntennaOptions options;
    // Four different bytes, so a version read back in the wrong byte order would not match.
    options.FirmwareVersion = 0x0A0B0C0D;
    AntennaSession session(options);

    Frame.PrepareConnect();
    auto reply = Fields(Send(session, Frame));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Letter, 'S');
    EXPECT_EQ(reply->Argument, 0);

    Frame.PrepareQueryVersion();
    reply = Fields(Send(session, Frame));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Letter, 'V');
    EXPECT_EQ(reply->Version, 0x0A0B0C0Du);

    // 600 bytes make two full blocks of 256 and a last one of 88. The fill counts up from 1 and
    // wraps from 255 to 0.
    std::vector<uint8_t> image(600);
    std::iota(image.begin(), image.end(), uint8_t(1));
    Frame.PrepareAnnounceLength(600);
    EXPECT_EQ(Outcome(Send(session, Frame)), "C");
    for (uint32_t block = 1; block <= 3; ++block) {
        // Blocks are numbered from 1: block 3 starts at 512 and takes min(256, 600 - 512) = 88
        // bytes.
        const size_t from = (block - 1) * 256;
        Frame.PrepareDataBlock(block, image.data() + from, std::min<size_t>(256, image.size() - from));
        reply = Fields(Send(session, Frame));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Letter, 'D');
        // The reply to a data block repeats the block's number.
        EXPECT_EQ(reply->Argument, int32_t(block));
    }
    Frame.PrepareEndOfImage();
    const FrameAnswer end = Send(session, Frame);
    EXPECT_EQ(Outcome(end), "E");
    // Equality covers the length too: the image must end at the announced 600 bytes, not at the
    // end of the third block, 768.
    EXPECT_EQ(end.Image, image);
    EXPECT_TRUE(end.ImageAnswered);
}

TEST_F(AntennaSessionTest, RefusesWhatAnAntennaWouldNotAccept) {
    AntennaSession session{AntennaOptions{}};

    Frame.PrepareConnect();
    Frame.Data()[12] ^= 0xFF;  // another signature, sealed as such
    // Sealing again makes the check pass, so the silence comes from the signature and not from
    // damage.
    Frame.Seal();
    EXPECT_EQ(Outcome(Send(session, Frame)), "-");

    Frame.PrepareConnect();
    Frame.Data()[20] ^= 0xFF;  // damaged on the line
    // Sent without sealing, so the frame check fails. Unlike a foreign signature, damage is
    // answered, with F and -1.
    const FrameAnswer damaged = Send(session, Frame);
    ASSERT_TRUE(Fields(damaged));
    EXPECT_EQ(Fields(damaged)->Letter, 'F');
    EXPECT_EQ(Fields(damaged)->Argument, -1);

    Frame.Data()[CommandFrame::CommandOffset] = 0xA1;
    // Byte 20 is still flipped from above, and sealing covers that as well as the new command
    // byte. The F is therefore no longer caused by a failed check.
    Frame.Seal();
    EXPECT_EQ(Outcome(Send(session, Frame)), "F");
}

TEST_F(AntennaSessionTest, KeepsNoImageWithBlocksMissingOrOutside) {
    AntennaSession session{AntennaOptions{}};
    const std::vector<uint8_t> data(256, 0x42);
    Frame.PrepareEndOfImage();
    EXPECT_FALSE(Send(session, Frame).Image);  // no length announced

    Frame.PrepareAnnounceLength(600);
    Send(session, Frame);
    // 600 bytes need blocks 1 to 3, so 2 is missing and 0, 4 and 0xFFFFFFFF lie outside. An offset
    // worked out as (block - 1) * 256 in 32 bits would wrap for 0 and for 0xFFFFFFFF. All five are
    // still answered with D; the loss shows at the end of the image.
    for (const uint32_t block : {0u, 1u, 3u, 4u, 0xFFFFFFFFu}) {
        Frame.PrepareDataBlock(block, data.data(), data.size());
        EXPECT_EQ(Outcome(Send(session, Frame)), "D");
    }
    Frame.PrepareEndOfImage();
    const FrameAnswer end = Send(session, Frame);
    // The end is acknowledged although no image comes of it, so the letter alone does not prove
    // success.
    EXPECT_EQ(Outcome(end), "E");
    EXPECT_FALSE(end.Image);
    EXPECT_FALSE(end.ImageAnswered);
    // Blocks outside the image do not make up for block 2, nor are they counted as missing.
    EXPECT_NE(end.Description.find("1 of 3 blocks missing"), std::string::npos) << end.Description;
}

TEST_F(AntennaSessionTest, InjectsFaultsByFrameAndReplyCount) {
    struct Row {
        const char* Name;
        AntennaOptions Options;
        const char* Outcomes;  // for six CONNECT frames
    };
    // Starts from default options and lets the row change what it tests, so every other fault
    // stays at its default.
    const auto with = [](auto set) {
        AntennaOptions options;
        set(options);
        return options;
    };
    // With drop 2 and corrupt 2, frames 2, 4 and 6 get no reply, so frames 1, 3 and 5 carry
    // replies 1, 2 and 3; reply 2 is spoilt, which is frame 3. With drop 3 and stray 2, frames 1,
    // 2, 4 and 5 carry replies 1 to 4, and the '#' leads replies 2 and 4, on frames 2 and 5.
    const Row rows[] = {
        {"none", {}, "SSSSSS"},
        {"fail every 2", with([](auto& o) { o.FailEvery = 2; }), "SFSFSF"},
        {"drop every 3", with([](auto& o) { o.DropEvery = 3; }), "SS-SS-"},
        {"corrupt every 2", with([](auto& o) { o.CorruptEvery = 2; }), "S*S*S*"},
        {"silent first 2", with([](auto& o) { o.SilentFirst = 2; }), "--SSSS"},
        {"hang up after 3", with([](auto& o) { o.HangUpAfter = 3; }), "SSH"},
        // Corruption counts the replies that go out, not the frames.
        {"drop 2 and corrupt 2", with([](auto& o) {
             o.DropEvery = 2;
             o.CorruptEvery = 2;
         }),
         "S-*-S-"},
        // So does a stray '#'.
        {"drop 3 and stray '#' 2", with([](auto& o) {
             o.DropEvery = 3;
             o.StrayHashEvery = 2;
         }),
         "S#S-S#S-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new session for each row, so the frame and reply counts start afresh.
        AntennaSession session(row.Options);
        Frame.PrepareConnect();
        std::string outcomes;
        for (int i = 0; i < 6; ++i) {
            const FrameAnswer answer = Send(session, Frame);
            outcomes += Outcome(answer);
            // Nothing follows a hang-up, which is why that row expects three letters and not six.
            if (answer.HangUp) break;
        }
        EXPECT_EQ(outcomes, row.Outcomes);
    }
}

TEST_F(AntennaSessionTest, AnImageIsAnsweredByAReplyTheHostWillTake) {
    struct Row {
        const char* Name;
        AntennaOptions Options;
        bool FirstAnswered;  // the first END_OF_IMAGE below is frame 3, reply 3
    };
    const auto with = [](auto set) {
        AntennaOptions options;
        set(options);
        return options;
    };
    // Each fault strikes at 3: the length is frame 1, the one data block frame 2 and the end of
    // the image frame 3. The resent end is frame 4, which the same setting lets through.
    const Row rows[] = {
        {"dropped", with([](auto& o) { o.DropEvery = 3; }), false},
        {"corrupted", with([](auto& o) { o.CorruptEvery = 3; }), false},
        // --once must not wait for a resend the host will never send.
        {"stray '#' before", with([](auto& o) { o.StrayHashEvery = 3; }), true},
    };
    const std::vector<uint8_t> data(10, 0x42);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        AntennaSession session(row.Options);
        Frame.PrepareAnnounceLength(10);
        Send(session, Frame);
        Frame.PrepareDataBlock(1, data.data(), data.size());
        Send(session, Frame);
        Frame.PrepareEndOfImage();
        const FrameAnswer first = Send(session, Frame);
        // The image is handed over even when its reply is lost or spoilt; ImageAnswered says
        // whether the host got a reply it can use.
        EXPECT_EQ(first.Image, data);
        EXPECT_EQ(first.ImageAnswered, row.FirstAnswered);
        // With a usable reply the host has no reason to resend, so there is no second round to
        // check.
        if (row.FirstAnswered) continue;
        // The session must still hold the blocks after the first end, or the repeated frame would
        // yield no image.
        const FrameAnswer resent = Send(session, Frame);
        EXPECT_EQ(resent.Image, data);
        EXPECT_TRUE(resent.ImageAnswered);
    }
}

// After a complete image the unit reprograms itself: silent for a while,
// then reporting the new version, or the old one when the image did not take.
TEST_F(AntennaSessionTest, RestartsAfterACompleteImage) {
    using namespace std::chrono_literals;
    struct Row {
        const char* Name;
        std::optional<uint32_t> VersionAfter;
        uint32_t Silence;
        bool KeepOld;
        uint32_t Reported;  // after the restart
    };
    // The rows separate the two ways to keep 0x203: no later version given, and a later version
    // given but overruled by KeepOld.
    const Row rows[] = {
        {"new version after silence", 0x204, 3, false, 0x204},
        {"no silence", 0x204, 0, false, 0x204},
        {"no version after: unchanged", std::nullopt, 2, false, 0x203},
        {"fault keeps the old version", 0x204, 2, true, 0x203},
    };
    const std::vector<uint8_t> data(10, 0x42);
    // The clock's epoch serves as a fixed start, since the test hands every time to the session
    // itself.
    const AntennaSession::Clock::time_point start{};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        AntennaOptions options;
        options.FirmwareVersion = 0x203;
        options.VersionAfter = row.VersionAfter;
        options.RestartSilenceSeconds = row.Silence;
        options.KeepOldVersion = row.KeepOld;
        AntennaSession session(options);

        // The query at the same instant must be answered, and with 0x203: an end without an image
        // starts neither the silence nor the change of version.
        Frame.PrepareEndOfImage();  // no image yet: no restart
        SendAt(session, Frame, start);
        Frame.PrepareQueryVersion();
        auto reply = Fields(SendAt(session, Frame, start));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Version, 0x203u);

        Frame.PrepareAnnounceLength(10);
        SendAt(session, Frame, start);
        Frame.PrepareDataBlock(1, data.data(), data.size());
        SendAt(session, Frame, start);
        Frame.PrepareEndOfImage();
        // The end of the image is still answered; the silence is measured from this moment.
        EXPECT_EQ(Outcome(SendAt(session, Frame, start)), "E");

        // With a silence of 3 the unit must be quiet at 2.999 seconds and answer at exactly 3.
        const auto restarted = start + std::chrono::seconds(row.Silence);
        Frame.PrepareConnect();
        // Without silence there is no moment before the restart to test.
        if (row.Silence > 0) {
            EXPECT_EQ(Outcome(SendAt(session, Frame, restarted - 1ms)), "-");
            // The version query is tried as well as the connect, so the silence is shown not to
            // depend on the command.
            Frame.PrepareQueryVersion();
            EXPECT_EQ(Outcome(SendAt(session, Frame, restarted - 1ms)), "-");
            // The frame now holds the query, so the connect is prepared again for the check that
            // follows.
            Frame.PrepareConnect();
        }
        EXPECT_EQ(Outcome(SendAt(session, Frame, restarted)), "S");
        Frame.PrepareQueryVersion();
        reply = Fields(SendAt(session, Frame, restarted));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Version, row.Reported);
    }
}

}  // namespace
}  // namespace pellor
