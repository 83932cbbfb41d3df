/*
 * Checks the project's CRC-32 against published check values and against Boost on random data,
 * then checks how FrameCrc32 derives its range from the count it is given.
 */
#include "crc32_mpeg.h"

#include <gtest/gtest.h>
#include <boost/crc.hpp>

#include <random>
#include <string_view>
#include <vector>

namespace pellor {
namespace {

using BoostCrc32Mpeg = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false>;

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(Crc32Mpeg, GivesTheCheckValues) {
    EXPECT_EQ(Crc32Mpeg(Bytes("123456789"), 9), 0x0376E6E7u);
    EXPECT_EQ(Crc32Mpeg(Bytes("abc"), 3), 0x9B73448Cu);
    // With no bytes to process the result is the initial register value, as there is no final XOR.
    EXPECT_EQ(Crc32Mpeg(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32Mpeg, AgreesWithBoostOnRandomInputs) {
    // The fixed seed repeats the same inputs on each run, so a failing round can be reproduced.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 2000);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> data(length(random));
        for (auto& b : data) b = static_cast<uint8_t>(byte(random));
        BoostCrc32Mpeg oracle;
        oracle.process_bytes(data.data(), data.size());
        SCOPED_TRACE(data.size());
        ASSERT_EQ(Crc32Mpeg(data.data(), static_cast<uint32_t>(data.size())), oracle.checksum());
    }
}

// A count of 260 covers 260 - 8 = 252 bytes. Counts of 8 or less must give the CRC of no data; for
// 3 and 0, a plain unsigned subtraction would wrap to a huge length.
TEST(FrameCrc32, CoversAllButTheLastEightBytesOfTheCount) {
    std::vector<uint8_t> data(272);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(FrameCrc32(data.data(), 260), Crc32Mpeg(data.data(), 252));
    EXPECT_EQ(FrameCrc32(data.data(), 8), 0xFFFFFFFFu);
    EXPECT_EQ(FrameCrc32(data.data(), 3), 0xFFFFFFFFu);
    EXPECT_EQ(FrameCrc32(data.data(), 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace pellor
