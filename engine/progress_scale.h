// The progress bar as both windows draw it: the whole block count as its
// range (an image has at most 2^24 blocks, far inside a 32-bit bar), the
// position kept inside the range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace pellor {

class ProgressScale {
public:
    // The position stays, kept inside the new range.
    void SetRange(uint32_t maximum) {
        Maximum = static_cast<int>(std::min<uint32_t>(maximum, std::numeric_limits<int>::max()));
        Position = std::clamp(Position, 0, Maximum);
    }
    void SetPosition(int position) { Position = std::clamp(position, 0, Maximum); }

    // What the bar is given as its range's top: 0 to 0 would show Qt's busy
    // animation, or a bar that cannot say how full it is.
    int DrawnMaximum() const { return std::max(Maximum, 1); }
    int DrawnPosition() const { return Position; }

private:
    int Maximum = 100;
    int Position = 0;
};

}  // namespace pellor
