#include "log_lines.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace pellor {

namespace {

// Grows a block to hold at least `needed` items, doubling. realloc rather
// than new: a large block grows in place through the kernel's page tables,
// without a copy and without the old and new block both resident.
template <typename T>
bool Reserve(T*& block, size_t& capacity, size_t needed) {
    if (needed <= capacity) return true;
    constexpr size_t Smallest = 4096 / sizeof(T);
    size_t grown = capacity < Smallest ? Smallest : capacity;
    while (grown < needed) grown *= 2;
    if (grown > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
    void* moved = std::realloc(block, grown * sizeof(T));
    if (!moved) return false;
    block = static_cast<T*>(moved);
    capacity = grown;
    return true;
}

}  // namespace

LogLines::~LogLines() {
    std::free(Bytes);
    std::free(Lines);
}

bool LogLines::Append(std::string_view text, uint32_t colour) {
    // Offsets are 32 bits: 4 GiB of text, far beyond any download's log.
    if (text.size() > std::numeric_limits<uint32_t>::max() - ByteCount) return false;
    if (!Reserve(Bytes, ByteCapacity, ByteCount + text.size()) ||
        !Reserve(Lines, LineCapacity, LineCount + 1))
        return false;
    if (!text.empty()) std::memcpy(Bytes + ByteCount, text.data(), text.size());
    ByteCount += text.size();
    Lines[LineCount++] = Line{static_cast<uint32_t>(ByteCount), colour};
    return true;
}

std::string_view LogLines::Text(size_t row) const {
    const uint32_t begin = row == 0 ? 0 : Lines[row - 1].End;
    const uint32_t end = Lines[row].End;
    return begin == end ? std::string_view() : std::string_view(Bytes + begin, end - begin);
}

}  // namespace pellor
