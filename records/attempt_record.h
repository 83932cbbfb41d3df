// The record of one unit's attempt: what the station journal keeps, the
// line's database stores and --json shows. Front ends fill it from the
// engine's events; nothing here knows a serial line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellor::records {

// Moments are UTC to the microsecond, as PostgreSQL keeps them, so a record
// comes back from the line's database exactly as it went in.
using UtcMoment = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

UtcMoment UtcNow();
// Where UtcNow reads the wall clock: the system's, unless a test steps a
// clock of its own in (nullptr puts the system's back). Any thread.
using WallClockReader = UtcMoment (*)();
void UseWallClock(WallClockReader reader);

enum class AttemptResult {
    Running,
    Succeeded,
    Failed,
    Stopped,      // the operator stopped it
    Interrupted,  // the station went down while it ran
};

// Stable lower-case words ("running", "succeeded", ...), for the journal, the
// database and JSON alike.
std::string_view ResultKey(AttemptResult result);
std::optional<AttemptResult> ResultFromKey(std::string_view key);

struct AttemptRecord {
    std::string AttemptId;  // version 7 UUID, made when the attempt starts
    std::string Station;
    std::optional<std::string> Operator;
    std::string Product;
    std::string Port;         // "COM3"
    std::string Device;       // "/dev/ttyUSB0"
    std::string ById;         // the stable /dev/serial/by-id name, if any
    std::string UsbIdentity;  // the adapter's vendor, product and serial
    std::optional<std::string> UnitId;
    std::string ImageName;  // the file's name, without its folder
    uint64_t ImageSize = 0;
    std::string ImageSha256;  // lower-case hex
    std::optional<std::string> Release;
    bool ReleaseFromCache = false;  // the store was away; the station's cached copy was flashed
    std::optional<uint32_t> VersionBefore;
    std::optional<uint32_t> VersionAfter;
    UtcMoment Started{};
    std::optional<UtcMoment> Ended;
    AttemptResult Result = AttemptResult::Running;
    std::string Cause;      // snake_case key, empty when it succeeded
    std::string CauseText;  // the same for people
    uint64_t BytesAcknowledged = 0;
    uint64_t Resends = 0;
    uint64_t FReplies = 0;
    std::optional<double> LineEfficiency;

    bool operator==(const AttemptRecord&) const = default;
};

// A record begun now with a fresh id: the front end fills in the rest.
AttemptRecord BeginAttempt(std::string station);

// The station's name when none is given: the host's name.
std::string DefaultStationName();

// The longest unit id a station takes: the line's view finds any label up
// to this length, and one that no search can find is no traceability.
inline constexpr size_t UnitIdMaxBytes = 2048;

// Well-formed UTF-8 without NUL characters: what PostgreSQL stores.
bool IsStorableText(std::string_view text);

// Why the record cannot be kept as it is, or nothing. Text must be UTF-8
// without NUL characters (PostgreSQL stores no other, and a NUL would cut a
// value short unseen), an ended record needs its end time.
std::optional<std::string> RecordProblem(const AttemptRecord& record);

}  // namespace pellor::records
