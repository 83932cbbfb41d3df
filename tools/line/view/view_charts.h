// The charts the server draws as SVG, to sit inside a page: no script, no
// style attribute (the CSP allows neither inline), every label escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text_table.h"
#include "view_model.h"

namespace pellor::line::view {

// Failures per cause as bars, most frequent first, with the cumulative share
// as a line: a share of failures, every failure of the period counted
// whether its cause is among those shown or not.
std::string ParetoChart(const std::vector<CauseCount>& causes, uint64_t failures, Language language);

// Units flashed per hour, one line per station, the hours in UTC.
std::string ThroughputChart(const ThroughputReport& report, Language language);

}  // namespace pellor::line::view
