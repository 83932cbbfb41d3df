// The web view's HTML pages, drawn from what a source read. Every value is
// escaped where it is placed; the pages hold no inline script or style, so
// that the Content-Security-Policy can forbid both.
#pragma once

#include <string>
#include <vector>

#include "attempt_record.h"
#include "text_table.h"
#include "view_model.h"
#include "view_parameters.h"

namespace pellor::line::view {

std::string LinePage(const LineNow& line, Language language);
std::string YieldPage(const YieldQuery& query, const YieldReport& report, Language language);
std::string ThroughputPage(const ThroughputReport& report, Language language);
// query.Text empty: the search form alone.
std::string UnitPage(const UnitQuery& query, const std::vector<records::AttemptRecord>& attempts,
                     Language language);
// fromJournal: the rows are the releases a journal's attempts name.
std::string ReleasesPage(const std::vector<ReleaseRow>& releases, bool fromJournal, Language language);
// What a page says while the records cannot be read (a 503): the browser asks again by itself.
std::string UnavailablePage(Language language);

}  // namespace pellor::line::view
