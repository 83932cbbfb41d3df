/*
 * Checks both directions of the reply format: MakeReplyFrame builds a frame and CheckReply reads
 * back what follows its marker. The tests pass frames through HandoffOf, which stands in for the
 * assembler by cutting off the marker, then damage chosen bytes to show which ones the check
 * covers.
 */
#include "reply_frame.h"

#include <gtest/gtest.h>
#include <boost/crc.hpp>

#include <algorithm>

namespace pellor {
namespace {

// Drops the 8 marker bytes, so handoff index i is frame byte i + 8.
ReplyHandoff HandoffOf(const std::array<uint8_t, ReplyFrameSize>& frame) {
    ReplyHandoff handoff;
    std::copy(frame.begin() + 8, frame.end(), handoff.begin());
    return handoff;
}

TEST(MakeReplyFrame, LaysOutEveryField) {
    const auto frame = MakeReplyFrame('F', -1, 0x0A0B0C0D);
    const std::array<uint8_t, 8> marker = {'#', 'q', 'o', 'r', 'v', 'a', 'n', 'e'};
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), frame.begin()));
    EXPECT_EQ(frame[8], 0xFF);
    EXPECT_EQ(frame[11], 0xFF);
    EXPECT_EQ(frame[12], '#');
    EXPECT_EQ(frame[13], 'F');
    EXPECT_EQ(frame[14], 0x0D);
    EXPECT_EQ(frame[17], 0x0A);
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> oracle;
    // The CRC covers ten bytes, 8 to 17: argument, separator, letter and version. The marker is
    // left out, and the result follows at 18, low byte first.
    oracle.process_bytes(frame.data() + 8, 10);
    const uint32_t crc = oracle.checksum();
    EXPECT_EQ(frame[18], crc & 0xFF);
    EXPECT_EQ(frame[21], crc >> 24);
}

TEST(CheckReply, ReadsTheFieldsOfAGoodReply) {
    const auto fields = CheckReply(HandoffOf(MakeReplyFrame('V', 0, 123)));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->Argument, 0);
    EXPECT_EQ(fields->Separator, '#');
    EXPECT_EQ(fields->Letter, 'V');
    EXPECT_EQ(fields->Version, 123u);

    const auto failed = CheckReply(HandoffOf(MakeReplyFrame('F', -1)));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Argument, -1);
}

TEST(CheckReply, IgnoresTheSpareBytes) {
    auto handoff = HandoffOf(MakeReplyFrame('D', 7));
    // Indexes 14 and 15 are frame bytes 22 and 23, which come after the CRC and are not covered by
    // it.
    handoff[14] = 0x12;
    handoff[15] = 0xEF;
    EXPECT_TRUE(CheckReply(handoff));
}

TEST(CheckReply, RejectsAnyChangeInTheCheckedBytes) {
    for (uint8_t letter : {'S', 'V', 'D'}) {
        const auto good = HandoffOf(MakeReplyFrame(letter, 0, 500));
        // The first 14 bytes are the ten covered ones plus the four of the CRC itself, so a
        // flipped bit on either side of the comparison must be refused.
        for (size_t i = 0; i < 14; ++i) {
            auto bad = good;
            bad[i] ^= 0x01;
            SCOPED_TRACE(testing::Message() << letter << " byte " << i + 8);
            EXPECT_FALSE(CheckReply(bad));
        }
    }
}

}  // namespace
}  // namespace pellor
