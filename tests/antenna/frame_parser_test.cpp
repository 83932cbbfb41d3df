// Finding and checking command frames in the antenna's input. Frames are
// sealed here with Boost's CRC, so the antenna and the host cannot share a
// checksum mistake.
#include "frame_parser.h"

#include <boost/crc.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace pellor {
namespace {

using Crc32Mpeg2 = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false>;

// Builds a 272-byte frame: start marker, command at byte 7, block number at 8 to 11, fill, and the
// checksum at 268 to 271. Both numbers go low byte first, so block 3 becomes 03 00 00 00.
std::vector<uint8_t> SealedFrame(uint8_t command, uint32_t block, uint8_t fill = 0x5C) {
    std::vector<uint8_t> frame(272, fill);
    std::copy(CommandFrame::Start.begin(), CommandFrame::Start.end(), frame.begin());
    frame[7] = command;
    for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<uint8_t>(block >> (8 * i));
    Crc32Mpeg2 crc;
    // The command and block number must be in place by now, as the sum covers them. Bytes 252 to
    // 267 are left out, so a test may change them after sealing.
    crc.process_bytes(frame.data(), 252);
    const uint32_t sum = crc.checksum();
    for (int i = 0; i < 4; ++i) frame[268 + i] = static_cast<uint8_t>(sum >> (8 * i));
    return frame;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Consumed is how much input the caller may drop. With five bytes of noise before a frame it is 5
// + 272 = 277, with the frame at 5; before half a frame it is only 5, so the 100 bytes stay until
// the rest arrives.
TEST(ScanFrame, FindsFramesAndKeepsWhatMayStillBecomeOne) {
    const std::vector<uint8_t> frame = SealedFrame(0xA4, 3);
    // '$' and 'v' open like a frame and 0x17 breaks it off, so a partial match has to be given up
    // and counted as noise.
    const std::vector<uint8_t> noise = {0x00, '$', 'v', 0x17, 0xFF};
    struct Row {
        const char* Name;
        std::vector<uint8_t> Bytes;
        size_t Consumed;
        std::optional<size_t> FrameAt;
    };
    const Row rows[] = {
        {"nothing", {}, 0, std::nullopt},
        {"noise only", noise, noise.size(), std::nullopt},
        {"frame alone", frame, 272, 0},
        {"noise then frame", Join({noise, frame}), noise.size() + 272, noise.size()},
        {"frame start cut off at the end", Join({noise, {'$', 'v', 'o', 'm'}}), noise.size(), std::nullopt},
        {"half a frame", Join({noise, {frame.begin(), frame.begin() + 100}}), noise.size(), std::nullopt},
        {"frame and the start of the next", Join({frame, {'$', 'v'}}), 272, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const FrameScan scan = ScanFrame(row.Bytes.data(), row.Bytes.size());
        EXPECT_EQ(scan.Consumed, row.Consumed);
        // Both sides must agree on whether there is a frame before either optional is
        // dereferenced.
        ASSERT_EQ(scan.Frame.has_value(), row.FrameAt.has_value());
        if (scan.Frame) {
            EXPECT_EQ(scan.Frame->Offset, *row.FrameAt);
            EXPECT_EQ(scan.Frame->Verdict, FrameVerdict::Valid);
            EXPECT_EQ(scan.Frame->Command, 0xA4);
            EXPECT_EQ(scan.Frame->BlockNumber, 3u);
        }
    }
}

// The marker copied to byte 260 ends before the checksum at 268, so the frame stays valid. A scan
// that searched inside a body would find it and lose block 2.
TEST(ScanFrame, FrameStartInsideABodyIsData) {
    std::vector<uint8_t> frame = SealedFrame(0xA4, 1);
    std::copy(CommandFrame::Start.begin(), CommandFrame::Start.end(),
              frame.begin() + 260);  // outside the checksum
    const std::vector<uint8_t> bytes = Join({frame, SealedFrame(0xA4, 2)});
    const FrameScan first = ScanFrame(bytes.data(), bytes.size());
    ASSERT_TRUE(first.Frame);
    EXPECT_EQ(first.Frame->Verdict, FrameVerdict::Valid);
    // The second scan starts where the first says it stopped, as a caller working through a buffer
    // would.
    const FrameScan second = ScanFrame(bytes.data() + first.Consumed, bytes.size() - first.Consumed);
    ASSERT_TRUE(second.Frame);
    EXPECT_EQ(second.Frame->BlockNumber, 2u);
}

TEST(CheckFrame, ChecksumCoversBytesZeroTo251Only) {
    struct Row {
        const char* Name;
        size_t Byte;  // flipped, or 0 for none
        FrameVerdict Verdict;
    };
    // The rows sit on both sides of the edge: 251 is the last byte the sum covers, 252 the first
    // it does not. Byte 270 lies within the stored sum.
    const Row rows[] = {
        {"intact", 0, FrameVerdict::Valid},
        {"command byte", 7, FrameVerdict::BadChecksum},
        {"last checked body byte", 251, FrameVerdict::BadChecksum},
        {"first unchecked body byte", 252, FrameVerdict::Valid},
        {"last unchecked body byte", 267, FrameVerdict::Valid},
        {"checksum itself", 270, FrameVerdict::BadChecksum},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<uint8_t> frame = SealedFrame(0xA0, 0);
        // One flipped bit is enough, since a CRC catches every single-bit error.
        if (row.Byte != 0) frame[row.Byte] ^= 0x01;
        EXPECT_EQ(CheckFrame(frame.data()).Verdict, row.Verdict);
    }
}

// The frame is sealed with the code already in it, so only the command can be at fault. 0xA0 and
// 0xA4 are accepted elsewhere in these tests while 0xA1 is not, so a plain range check would not
// do.
TEST(CheckFrame, UnknownCommandWithAGoodChecksum) {
    for (const uint8_t code : {uint8_t(0xA1), uint8_t(0x00), uint8_t(0xA6), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(code));
        const std::vector<uint8_t> frame = SealedFrame(code, 0);
        EXPECT_EQ(CheckFrame(frame.data()).Verdict, FrameVerdict::UnknownCommand);
    }
}

}  // namespace
}  // namespace pellor
