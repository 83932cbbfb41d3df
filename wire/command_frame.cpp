/*
 * Builds each command in the same 272-byte buffer: code, block number, body and padding first, the
 * CRC last. InitMarker must run before the first frame is sent, as the Prepare methods write only
 * from byte 7 on.
 */
#include "command_frame.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "crc32_mpeg.h"

namespace pellor {

void CommandFrame::InitMarker() { std::copy(Start.begin(), Start.end(), Bytes.begin()); }

void CommandFrame::Fill(size_t from, size_t end, uint8_t value) {
    std::fill(Bytes.begin() + from, Bytes.begin() + end, value);
}

void CommandFrame::SetHeader(CommandCode code, uint32_t blockNumber) {
    Bytes[CommandOffset] = static_cast<uint8_t>(code);
    PutUint32Le(&Bytes[BlockNumberOffset], blockNumber);
}

void CommandFrame::PrepareConnect() {
    SetHeader(CommandCode::Connect, 0);
    PutUint32Le(&Bytes[BodyOffset], ConnectSignature);
    Fill(PaddingOffset, CrcOffset, 0xAA);
    Seal();
}

void CommandFrame::PrepareQueryVersion() {
    SetHeader(CommandCode::QueryVersion, 0);
    Fill(BodyOffset, CrcOffset, 0xAA);
    Seal();
}

void CommandFrame::PrepareAnnounceLength(uint32_t length) {
    SetHeader(CommandCode::AnnounceLength, 0);
    PutUint32Le(&Bytes[BodyOffset], length);
    // Only up to PaddingEnd: the bytes after it keep what the previous command
    // left, and the antenna checks the sum over them as they are.
    Fill(PaddingOffset, PaddingEnd, 0xAA);
    Seal();
}

void CommandFrame::PrepareDataBlock(uint32_t number, const uint8_t* data, size_t size) {
    Bytes[CommandOffset] = static_cast<uint8_t>(CommandCode::DataBlock);
    // Zeroed first, so a short block carries nothing of an earlier one: with 100 bytes of data,
    // 12..111 hold them and 112..267 stay zero.
    Fill(BlockNumberOffset, Size, 0x00);
    PutUint32Le(&Bytes[BlockNumberOffset], number);
    // The cap ends the copy at byte 267, just before the CRC.
    std::memcpy(&Bytes[BodyOffset], data, std::min(size, BlockSize));
    Seal();
}

void CommandFrame::PrepareEndOfImage() {
    Bytes[CommandOffset] = static_cast<uint8_t>(CommandCode::EndOfImage);
    Fill(BlockNumberOffset, Size, 0x00);
    Fill(PaddingOffset, PaddingEnd, 0xAA);
    Seal();
}

// Must follow every other write to bytes 0..251, or the stored sum no longer matches them.
void CommandFrame::Seal() { PutUint32Le(&Bytes[CrcOffset], FrameCrc32(Bytes.data(), SealedCount)); }

}  // namespace pellor
