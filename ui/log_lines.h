// The log's lines, kept compactly: every line's UTF-8 text end to end in one
// block, and per line only where its text ends and its colour (8 bytes).
// Both blocks grow geometrically, so appending a line allocates nothing
// except on the rare step that doubles a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pellor {

class LogLines {
public:
    LogLines() = default;
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Keeps the line; false, with nothing kept, when there is no room.
    bool Append(std::string_view text, uint32_t colour);

    size_t Count() const { return LineCount; }
    std::string_view Text(size_t row) const;
    uint32_t Colour(size_t row) const { return Lines[row].Colour; }

private:
    struct Line {
        uint32_t End;  // where the text ends in Bytes; it starts where the line before ends
        uint32_t Colour;
    };

    char* Bytes = nullptr;
    size_t ByteCount = 0;
    size_t ByteCapacity = 0;
    Line* Lines = nullptr;
    size_t LineCount = 0;
    size_t LineCapacity = 0;
};

}  // namespace pellor
