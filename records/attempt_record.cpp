/*
 * Starts an attempt's record, checks that it can be kept, and translates its result to and from a
 * stable word. BeginAttempt reads the clock once through UtcNow and makes the id from that same
 * moment. RecordProblem reports the first thing that would stop a record being stored, with
 * IsStorableText as its test for the texts. The one piece of shared state is the wall clock's
 * reader, an atomic function pointer that can be swapped while other threads ask for the time.
 */
#include "attempt_record.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "attempt_id.h"

namespace pellor::records {
namespace {

constexpr std::array<std::pair<AttemptResult, std::string_view>, 5> ResultKeys = {{
    {AttemptResult::Running, "running"},
    {AttemptResult::Succeeded, "succeeded"},
    {AttemptResult::Failed, "failed"},
    {AttemptResult::Stopped, "stopped"},
    {AttemptResult::Interrupted, "interrupted"},
}};

}  // namespace

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF, and no NUL.
bool IsStorableText(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == 0) return false;
        size_t length = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            // The lead byte's range gives the length, and the mask keeps its payload bits. 0xc0
            // and 0xc1 fall through to the refusal, as they could only start overlong forms of
            // ASCII.
            length = 2;
            codePoint = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            codePoint = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before the loop could read past it.
        if (at + length > text.size()) return false;
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xc0) != 0x80) return false;
            // Six bits come in with each continuation byte: e2 82 ac starts as 0x2, becomes 0x82
            // and then 0x20ac, the euro sign.
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // The lead byte alone cannot rule these out: e0 80 80 has the right shape but decodes to
        // 0, and f4 90 80 80 gives 0x110000.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        at += length;
    }
    return true;
}

namespace {

UtcMoment SystemNow() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::atomic<WallClockReader> WallClock{&SystemNow};

}  // namespace

UtcMoment UtcNow() { return WallClock.load()(); }

// A null reader is replaced here, so UtcNow can call the pointer without a test.
void UseWallClock(WallClockReader reader) { WallClock.store(reader ? reader : &SystemNow); }

std::string_view ResultKey(AttemptResult result) {
    for (const auto& [value, key] : ResultKeys)
        if (value == result) return key;
    return "running";
}

std::optional<AttemptResult> ResultFromKey(std::string_view key) {
    for (const auto& [value, known] : ResultKeys)
        if (known == key) return value;
    return std::nullopt;
}

AttemptRecord BeginAttempt(std::string station) {
    AttemptRecord record;
    record.Started = UtcNow();
    record.AttemptId = NewAttemptId(record.Started);
    record.Station = std::move(station);
    return record;
}

std::optional<std::string> RecordProblem(const AttemptRecord& record) {
    if (!IsAttemptId(record.AttemptId)) return "the attempt id is not a UUID";
    if (record.Station.empty()) return "the station name is empty";
    // An absent optional gives a null pointer, which the loop skips. Empty texts pass.
    const std::array<std::pair<const char*, const std::string*>, 13> texts = {{
        {"station name", &record.Station},
        {"operator", record.Operator ? &*record.Operator : nullptr},
        {"product", &record.Product},
        {"port", &record.Port},
        {"device", &record.Device},
        {"by-id name", &record.ById},
        {"USB identity", &record.UsbIdentity},
        {"unit id", record.UnitId ? &*record.UnitId : nullptr},
        {"image file name", &record.ImageName},
        {"image SHA-256", &record.ImageSha256},
        {"release", record.Release ? &*record.Release : nullptr},
        {"cause", &record.Cause},
        {"cause text", &record.CauseText},
    }};
    for (const auto& [name, text] : texts)
        if (text && !IsStorableText(*text)) return std::string("the ") + name + " is not valid UTF-8 text";
    if (record.Result != AttemptResult::Running && !record.Ended)
        return "the attempt ended without an end time";
    if (record.Ended && *record.Ended < record.Started) return "the attempt ended before it started";
    // Infinity is refused along with NaN.
    if (record.LineEfficiency && !std::isfinite(*record.LineEfficiency))
        return "the line efficiency is not a number";
    return std::nullopt;
}

std::string DefaultStationName() {
    // Zeroed, with one byte kept back from gethostname, so the name is terminated even when it
    // fills the buffer.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
    return name;
}

}  // namespace pellor::records
