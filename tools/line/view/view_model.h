// What the line's web view shows, as plain values: read by a source (the
// line's database or a station's journal), drawn by the pages, sent by the
// event stream. No markup and no SQL here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"

namespace pellor::line::view {

// One port's unit in progress, as its station last wrote it.
struct LiveUnit {
    std::string Station;
    std::string Port;
    std::string AttemptId;
    std::optional<std::string> UnitId;
    std::string Product;
    std::optional<std::string> Release;
    std::string State;  // connecting, downloading, confirming, upgrading, verifying
    uint64_t BlocksDone = 0;
    uint64_t BlocksTotal = 0;
    std::optional<double> BytesPerSecond;
    uint64_t Resends = 0;
    uint64_t FReplies = 0;
    records::UtcMoment StateSince{};
    records::UtcMoment StartedAt{};
    records::UtcMoment UpdatedAt{};
    bool Silent = false;  // no word from the station for longer than its heartbeat allows

    bool operator==(const LiveUnit&) const = default;
};

struct StationNow {
    std::string Station;
    std::vector<LiveUnit> Units;                      // by port
    std::vector<records::AttemptRecord> LastResults;  // newest first
};

struct LineNow {
    bool LiveKnown = true;  // false from a journal: live rows are the line database's
    std::vector<StationNow> Stations;
};

// A day or a shift: attempts that started from From up to before To.
struct Period {
    records::UtcMoment From{};
    records::UtcMoment To{};
};

// Units counted where their first attempt of the period was made. A unit is
// its unit id, or without one the attempt itself.
struct YieldRow {
    std::string Key;  // a station or a product
    uint64_t Units = 0;
    uint64_t FirstPass = 0;  // the first attempt succeeded
    uint64_t FinalPass = 0;  // some attempt of the period succeeded
};

struct CauseCount {
    std::string Cause;
    uint64_t Failures = 0;
};

// The causes listed.
inline constexpr size_t CausesShown = 20;

struct YieldReport {
    std::vector<YieldRow> ByStation;  // by name
    std::vector<YieldRow> ByProduct;  // by name
    std::vector<CauseCount> Causes;   // of failed and interrupted attempts, the most frequent first
    uint64_t Failures = 0;            // failed and interrupted attempts, listed causes or not
};

// Units flashed (succeeded attempts) per station in each hour from Start.
// Stations and products by name, causes by count then name, all by bytes
// rather than a database's collation: one order whatever the source.
void SortByName(YieldReport& report);

struct ThroughputReport {
    records::UtcMoment Start{};  // on the hour
    struct Station {
        std::string Name;
        std::vector<uint64_t> PerHour;  // Hours entries
    };
    std::vector<Station> Stations;  // by name
    static constexpr int Hours = 24;
};

struct ReleaseRow {
    std::optional<int64_t> Id;  // nothing from a journal
    std::string Label;          // "K15@1.23", as an attempt names it
    std::string Product;
    std::string VersionText;
    // From a journal the state is not known: a station flashes only
    // releases approved at the time.
    std::optional<std::string> State;
    std::string AddedBy;
    std::optional<records::UtcMoment> AddedAt;
    std::optional<std::string> ApprovedBy;
    std::optional<records::UtcMoment> ApprovedAt;
    uint64_t UnitsFlashed = 0;  // units with a succeeded attempt: a unit is its unit id, or the attempt
};

// A unit's attempts that overlapped in time with one at another station or
// port: one label on two units at once, a duplicate to look into. An
// attempt without an end lasts until now. One flag for each attempt, in order.
std::vector<bool> OverlapElsewhere(const std::vector<records::AttemptRecord>& attempts,
                                   records::UtcMoment now);

}  // namespace pellor::line::view
