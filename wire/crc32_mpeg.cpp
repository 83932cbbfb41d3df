/*
 * Computes a table-driven CRC-32, highest bit first, starting from all ones and with no final
 * inversion.
 */
#include "crc32_mpeg.h"

#include <array>

namespace pellor {
namespace {

constexpr uint32_t Polynomial = 0x04C11DB7;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x80000000u) ? (value << 1) ^ Polynomial : value << 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> Table = MakeTable();
// For 1, seven shifts bring the bit to the top and the eighth replaces it with the polynomial.
static_assert(Table[1] == Polynomial);

uint32_t Update(uint32_t crc, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) crc = (crc << 8) ^ Table[(crc >> 24) ^ data[i]];
    return crc;
}

}  // namespace

uint32_t Crc32Mpeg(const uint8_t* data, uint32_t count) { return Update(0xFFFFFFFFu, data, count); }

// A count of 260 covers 252 bytes; 8 or less covers none, where a plain subtraction could wrap
// round.
uint32_t FrameCrc32(const uint8_t* data, uint32_t count) {
    return Update(0xFFFFFFFFu, data, count > 8 ? count - 8 : 0);
}

}  // namespace pellor
