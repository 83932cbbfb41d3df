// CRC-32/MPEG-2, the checksum of every frame on the antenna's serial line.
// Used by the frames, the virtual antenna and the tests.
#pragma once

#include <cstdint>

namespace pellor {

// Width 32, polynomial 0x04C11DB7, initial value 0xFFFFFFFF, not reflected,
// no final XOR.
uint32_t Crc32Mpeg(const uint8_t* data, uint32_t count);

// The same checksum over the first count - 8 bytes (none when count <= 8).
// Sealing a command frame passes 260, so the checksum covers bytes 0..251:
// both ends of the line compute it this way.
uint32_t FrameCrc32(const uint8_t* data, uint32_t count);

}  // namespace pellor
