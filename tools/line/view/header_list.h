// The pieces of a browser's Accept-* headers: comma-separated items, each a
// token with an optional weight ("gzip;q=0.8").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellor::line::view {

// Without the spaces and tabs around it.
std::string_view Trimmed(std::string_view text);

// In lower case, as tokens compare.
std::string Lower(std::string_view text);

// "q=0.8" as thousandths; nothing when it is not a valid weight.
std::optional<int> Weight(std::string_view parameter);

}  // namespace pellor::line::view
