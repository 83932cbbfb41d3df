// The charts the server draws as SVG, to sit inside a page: no script, no
// style attribute (the CSP allows neither inline), every label escaped.
#pragma once

#include <string>
#include <vector>

#include "text_table.h"
#include "view_model.h"

namespace pellor::line::view {

// Failures per cause as bars, most frequent first, with the cumulative share as a line.
std::string ParetoChart(const std::vector<CauseCount>& causes, Language language);

// Units flashed per hour, one line per station, the hours in UTC.
std::string ThroughputChart(const ThroughputReport& report, Language language);

}  // namespace pellor::line::view
