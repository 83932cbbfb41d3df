// The pieces of a browser's Accept-* headers: comma-separated items, each a
// token with an optional weight ("gzip;q=0.8").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor::line::view {

struct HeaderItem {
    std::string Token;            // in lower case, as tokens compare
    std::optional<int> Weight;    // thousandths, 1000 when none is given; nothing when malformed
    std::string_view Parameters;  // ";q=0.8" as written, empty when none; a view into the header
};

// Every item of the header in its order, empty ones included.
std::vector<HeaderItem> HeaderItems(std::string_view header);

}  // namespace pellor::line::view
