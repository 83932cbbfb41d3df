/*
 * Pins down the 272-byte command frame byte by byte: a seven-byte marker, a code, a little-endian
 * block number at 8, a 256-byte body at 12 and a seal at 268. Several tests fill the frame with
 * one command before preparing another, because the frame object is reused and what an earlier
 * command leaves behind is part of the expected result. ExpectHeader checks marker, code, block
 * number and seal together, and ExpectFill checks runs of the body.
 */
#include "command_frame.h"

#include <gtest/gtest.h>
#include <boost/crc.hpp>

#include <array>
#include <vector>

namespace pellor {
namespace {

// The top byte is widened to unsigned before its shift, since as a promoted int a value of 0x80 or
// more would run into the sign bit. Bytes 04 03 02 01 give 0x01020304.
uint32_t Le32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; }

// Checks the frame's CRC with an implementation that shares no code with ours.
uint32_t OracleCrc(const CommandFrame& frame) {
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> crc;
    crc.process_bytes(frame.Data(), 252);
    return crc.checksum();
}

// Both ends are inclusive. A failed ASSERT leaves just this helper, so the calling test goes on to
// its later checks.
void ExpectFill(const CommandFrame& frame, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i <= to; ++i) ASSERT_EQ(frame.Data()[i], value) << "byte " << i;
}

void ExpectHeader(const CommandFrame& frame, uint8_t code, uint32_t block) {
    const std::array<uint8_t, 7> marker = {'$', 'v', 'o', 'm', 'r', 'a', 0xFF};
    for (size_t i = 0; i < marker.size(); ++i) EXPECT_EQ(frame.Data()[i], marker[i]) << "byte " << i;
    EXPECT_EQ(frame.Data()[7], code);
    EXPECT_EQ(Le32(frame.Data() + 8), block);
    EXPECT_EQ(Le32(frame.Data() + 268), OracleCrc(frame)) << "seal";
}

// The step of 13 is odd, so 256 consecutive bytes hold 256 different values and data copied to a
// shifted offset cannot match.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

class CommandFrameTest : public ::testing::Test {
protected:
    void SetUp() override { Frame.InitMarker(); }
    // Leaves recognisable data in every byte, as a stopped download would.
    void Dirty() {
        auto data = Pattern(256, 0x31);
        Frame.PrepareDataBlock(9, data.data(), data.size());
    }
    CommandFrame Frame;
};

TEST_F(CommandFrameTest, ConnectCarriesTheSignatureAndFillsTheBody) {
    Dirty();
    Frame.PrepareConnect();
    ExpectHeader(Frame, 0xA0, 0);
    EXPECT_EQ(Le32(Frame.Data() + 12), ConnectSignature);
    ExpectFill(Frame, 16, 267, 0xAA);
}

TEST_F(CommandFrameTest, QueryVersionFillsTheWholeBody) {
    Dirty();
    Frame.PrepareQueryVersion();
    ExpectHeader(Frame, 0xA2, 0);
    ExpectFill(Frame, 12, 267, 0xAA);
}

TEST_F(CommandFrameTest, AnnounceLengthKeepsTheTailOfThePreviousCommand) {
    Frame.PrepareConnect();
    Frame.PrepareAnnounceLength(70000);
    ExpectHeader(Frame, 0xA3, 0);
    EXPECT_EQ(Le32(Frame.Data() + 12), 70000u);
    ExpectFill(Frame, 16, 267, 0xAA);
    const uint32_t afterConnect = Le32(Frame.Data() + 268);

    // The code and length stay the same here, but END_OF_IMAGE leaves zeros from byte 140 where
    // CONNECT left 0xAA. Bytes 140 to 251 are under the CRC, so the seal has to differ too.
    Frame.PrepareEndOfImage();
    Frame.PrepareAnnounceLength(70000);
    ExpectHeader(Frame, 0xA3, 0);
    ExpectFill(Frame, 16, 139, 0xAA);
    ExpectFill(Frame, 140, 267, 0x00);
    EXPECT_NE(Le32(Frame.Data() + 268), afterConnect);

    Dirty();
    const auto data = Pattern(256, 0x31);
    Frame.PrepareAnnounceLength(5);
    ExpectHeader(Frame, 0xA3, 0);
    for (size_t i = 140; i < 268; ++i) ASSERT_EQ(Frame.Data()[i], data[i - 12]) << "byte " << i;
}

TEST_F(CommandFrameTest, ShortLastBlockIsFollowedByZeros) {
    // Puts 0xAA in the body first, so the zeros expected from byte 112 (12 + 100) must be written
    // by PrepareDataBlock itself.
    Frame.PrepareConnect();
    const auto data = Pattern(100, 0x55);
    Frame.PrepareDataBlock(3, data.data(), data.size());
    ExpectHeader(Frame, 0xA4, 3);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(Frame.Data()[12 + i], data[i]);
    ExpectFill(Frame, 112, 267, 0x00);
}

TEST_F(CommandFrameTest, FullBlockFillsTheBody) {
    const auto data = Pattern(256, 0x01);
    Frame.PrepareDataBlock(0x01020304, data.data(), data.size());
    ExpectHeader(Frame, 0xA4, 0x01020304);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(Frame.Data()[12 + i], data[i]);
    // Block numbers go little-endian onto the line.
    EXPECT_EQ(Frame.Data()[8], 0x04);
    EXPECT_EQ(Frame.Data()[11], 0x01);
}

TEST_F(CommandFrameTest, EndOfImageIgnoresWhatCameBefore) {
    Dirty();
    Frame.PrepareEndOfImage();
    ExpectHeader(Frame, 0xA5, 0);
    ExpectFill(Frame, 8, 15, 0x00);
    ExpectFill(Frame, 16, 139, 0xAA);
    ExpectFill(Frame, 140, 267, 0x00);
}

TEST_F(CommandFrameTest, ChecksumCoversBytesZeroTo251Only) {
    const auto data = Pattern(256, 0x77);
    Frame.PrepareDataBlock(1, data.data(), data.size());
    const uint32_t sealed = Le32(Frame.Data() + 268);
    for (size_t i = 0; i < 268; ++i) {
        CommandFrame copy = Frame;
        // Flipping bits with a nonzero mask changes the byte whatever it held, and a CRC-32
        // detects every change confined to one byte, so the inequality below cannot fail by
        // collision.
        copy.Data()[i] ^= 0x5A;
        copy.Seal();
        // The last 16 body bytes, 252 to 267, lie outside the checksum: in a full block these are
        // data bytes 240 to 255.
        if (i < 252)
            ASSERT_NE(Le32(copy.Data() + 268), sealed) << "byte " << i;
        else
            ASSERT_EQ(Le32(copy.Data() + 268), sealed) << "byte " << i;
    }
}

TEST_F(CommandFrameTest, SealWritesTheCrcLeastSignificantByteFirst) {
    Frame.PrepareQueryVersion();
    const uint32_t crc = OracleCrc(Frame);
    EXPECT_EQ(Frame.Data()[268], crc & 0xFF);
    EXPECT_EQ(Frame.Data()[269], (crc >> 8) & 0xFF);
    EXPECT_EQ(Frame.Data()[270], (crc >> 16) & 0xFF);
    EXPECT_EQ(Frame.Data()[271], crc >> 24);
}

}  // namespace
}  // namespace pellor
