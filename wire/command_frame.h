// The 272-byte frame the host sends to the antenna, rewritten in place for
// every command. The update controller owns one; the virtual antenna reads
// the same layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pellor {

enum class CommandCode : uint8_t {
    Connect = 0xA0,
    QueryVersion = 0xA2,
    AnnounceLength = 0xA3,
    DataBlock = 0xA4,
    EndOfImage = 0xA5,
};

// The value the antenna firmware expects in bytes 12..15 of every CONNECT.
inline constexpr uint32_t ConnectSignature = 0x5A17C0DE;

class CommandFrame {
public:
    static constexpr size_t Size = 272;
    static constexpr size_t BlockSize = 256;  // data bytes a DATA_BLOCK can carry
    // "$vomra" and 0xFF: the seven bytes that open every frame, and what the
    // antenna looks for in what it receives.
    static constexpr std::array<uint8_t, 7> Start = {'$', 'v', 'o', 'm', 'r', 'a', 0xFF};
    static constexpr size_t CommandOffset = Start.size();
    static constexpr size_t BlockNumberOffset = 8;
    static constexpr size_t BodyOffset = 12;     // signature, length or block data
    static constexpr size_t PaddingOffset = 16;  // after a four-byte signature or length
    // ANNOUNCE_LENGTH and END_OF_IMAGE pad only up to here; bytes from here to
    // the CRC keep what an earlier command left.
    static constexpr size_t PaddingEnd = 140;
    static constexpr size_t CrcOffset = 268;
    static constexpr size_t CheckedSize = 252;  // the CRC covers bytes 0..251
    // What FrameCrc32 is passed to cover CheckedSize: it leaves out the last 8.
    static constexpr uint32_t SealedCount = CheckedSize + 8;

    void InitMarker();
    void PrepareConnect();
    void PrepareQueryVersion();
    void PrepareAnnounceLength(uint32_t length);
    // size is 1..256; a larger size is cut to 256.
    void PrepareDataBlock(uint32_t number, const uint8_t* data, size_t size);
    void PrepareEndOfImage();
    void Seal();

    const uint8_t* Data() const { return Bytes.data(); }
    uint8_t* Data() { return Bytes.data(); }
    static constexpr size_t size() { return Size; }

private:
    void Fill(size_t from, size_t end, uint8_t value);  // bytes from..end-1
    void SetHeader(CommandCode code, uint32_t blockNumber);

    std::array<uint8_t, Size> Bytes{};
};

}  // namespace pellor
