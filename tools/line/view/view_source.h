// Where the web view reads from: the line's PostgreSQL database or one
// station's journal, behind one interface so that the pages are the same.
// Calls come from the server's threads at once; a source serialises them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"
#include "outcome.h"
#include "view_model.h"

namespace pellor::line::view {

// How many of a station's latest attempts the Line page shows.
inline constexpr size_t LastResultsShown = 10;

class ViewSource {
public:
    virtual ~ViewSource() = default;

    // Stations with units in progress or attempts since since, each with its
    // live units and its latest attempts.
    virtual records::Outcome Line(records::UtcMoment since, LineNow& line) = 0;
    virtual records::Outcome Yield(const Period& period, YieldReport& report) = 0;
    virtual records::Outcome Throughput(records::UtcMoment start, ThroughputReport& report) = 0;
    // Attempts on a unit id or an adapter (by-id name or USB identity), newest first.
    virtual records::Outcome Unit(const std::string& text, size_t limit,
                                  std::vector<records::AttemptRecord>& attempts) = 0;
    virtual records::Outcome Releases(std::vector<ReleaseRow>& releases) = 0;
    // Where the data come from, safe to show: never a password.
    virtual std::string Description() const = 0;
};

}  // namespace pellor::line::view
