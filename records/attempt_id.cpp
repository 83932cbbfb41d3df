/*
 * Makes and checks the 36-character text ids of update attempts. NewAttemptId lays the time and
 * random bits into 16 bytes, stamps the version and variant over some of the random ones, then
 * prints them as hex. Its randomness comes from one generator shared by all threads behind a
 * mutex.
 */
#include "attempt_id.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace pellor::records {
namespace {

std::mt19937_64 SeededGenerator() {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
}

// One generator for the process, seeded from the system's entropy. A forked
// child would otherwise go on with its parent's sequence and make the same
// ids in the same millisecond, so it seeds its own.
uint64_t RandomBits() {
    static std::mutex guard;
    static pid_t seededBy = 0;
    static std::mt19937_64 generator;
    const std::lock_guard<std::mutex> lock(guard);
    // seededBy starts at 0, which is no caller's process id, so the first call seeds as well.
    if (seededBy != ::getpid()) {
        generator = SeededGenerator();
        seededBy = ::getpid();
    }
    return generator();
}

}  // namespace

std::string NewAttemptId(UtcMoment moment) {
    const auto milliseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count());
    std::array<uint8_t, 16> bytes{};
    // Highest byte first, with shifts from 40 down to 0, so that comparing the texts compares the
    // times.
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(milliseconds >> (40 - 8 * i));
    const uint64_t randomA = RandomBits();
    const uint64_t randomB = RandomBits();
    for (int i = 6; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(randomA >> (8 * i));
    for (int i = 8; i < 16; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(randomB >> (8 * (i - 8)));
    // Only the top four bits are replaced: 0xab becomes 0x7b. With two more fixed in byte 8, 74
    // random bits remain.
    bytes[6] = static_cast<uint8_t>(0x70 | (bytes[6] & 0x0f));  // version 7
    bytes[8] = static_cast<uint8_t>(0x80 | (bytes[8] & 0x3f));  // RFC variant

    std::string text;
    text.reserve(36);
    char hex[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// Checks the shape only: dashes at the places NewAttemptId puts them and lower-case hex elsewhere.
// Upper case is refused; the version digit may be any.
bool IsAttemptId(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace pellor::records
