// The wait between tries at the line's database after a failure, shared by
// the uploader and the live publisher: the first wait, doubled after each
// further failure up to the longest, and the first again after a success.
#pragma once

#include <algorithm>
#include <chrono>

namespace pellor::records {

class Backoff {
public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : First(first), Longest(longest), Current(first) {}

    // The wait after this failure; the next one is longer.
    std::chrono::milliseconds Next() {
        const std::chrono::milliseconds wait = Current;
        Current = std::min(Current * 2, Longest);
        return wait;
    }
    void Reset() { Current = First; }

private:
    std::chrono::milliseconds First;
    std::chrono::milliseconds Longest;
    std::chrono::milliseconds Current;
};

}  // namespace pellor::records
