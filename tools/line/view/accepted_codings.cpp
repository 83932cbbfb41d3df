#include "accepted_codings.h"

#include "header_list.h"

namespace pellor::line::view {

std::string AcceptedCodingsWithoutBrotli(std::string_view header) {
    std::string kept;
    for (const HeaderItem& item : HeaderItems(header)) {
        // The library finds "br" anywhere in the header.
        if (item.Token.empty() || item.Token.find("br") != std::string::npos) continue;
        if (!item.Weight || *item.Weight == 0) continue;
        // In lower case: the library compares as written.
        if (!kept.empty()) kept += ", ";
        kept += item.Token;
        kept += item.Parameters;
    }
    return kept;
}

}  // namespace pellor::line::view
