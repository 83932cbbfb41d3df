// Pieces of HTML and SVG made safe: every value from a station or an
// operator goes through Escaped before it reaches a page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attempt_record.h"

namespace pellor::line::view {

// Text for an element's content or a quoted attribute, in HTML and SVG
// alike: the markup characters as references, control characters as U+FFFD.
std::string Escaped(std::string_view text);

// text cut to at most maxBytes on a character boundary, with "…" at the cut.
std::string Shortened(std::string_view text, size_t maxBytes);

// <time datetime="2026-12-17T05:30:23.000000Z">2026-12-17 05:30:23 UTC</time>:
// the script shows it in the browser's time zone, in the page's language;
// the text stands without it.
std::string TimeElement(records::UtcMoment moment);

// The same, kept in UTC by the script (class "utc"): the bounds of a period
// whose figures are counted in UTC hours and days.
std::string UtcTimeElement(records::UtcMoment moment);

// "97.5 %" of part in whole, "-" when whole is zero.
std::string Percent(uint64_t part, uint64_t whole);

// A number with one decimal at most: "1536", "12.5".
std::string Decimal(double value);

// Rounded, its thousands grouped as both languages write them, and as the
// page's script does: "11,520".
std::string WholeNumber(double value);

}  // namespace pellor::line::view
