#include "accepted_codings.h"

#include <optional>

#include "header_list.h"

namespace pellor::line::view {

std::string AcceptedCodingsWithoutBrotli(std::string_view header) {
    std::string kept;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view item = Trimmed(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semicolon = item.find(';');
        const std::string coding = Lower(Trimmed(item.substr(0, semicolon)));
        // The library finds "br" anywhere in the header.
        if (coding.empty() || coding.find("br") != std::string::npos) continue;
        if (semicolon != std::string_view::npos) {
            const std::optional<int> weight = Weight(item.substr(semicolon + 1));
            if (!weight || *weight == 0) continue;
        }
        // In lower case: the library compares as written.
        if (!kept.empty()) kept += ", ";
        kept += coding;
        if (semicolon != std::string_view::npos) kept += item.substr(semicolon);
    }
    return kept;
}

}  // namespace pellor::line::view
