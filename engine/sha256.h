// SHA-256 (FIPS 180-4): the digest a line pins an image by, and the check
// that the bytes sent are the bytes pinned.
// Debian ships no header-only C++ implementation, and this is all we need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pellor {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    void Update(const uint8_t* bytes, size_t count);
    // The digest of everything given so far; the object is spent afterwards.
    Digest Finish();

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> State{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> Pending{};
    size_t PendingCount = 0;
    uint64_t TotalBytes = 0;
};

// Lower-case hexadecimal, two digits a byte.
std::string ToHex(const Sha256::Digest& digest);

}  // namespace pellor
