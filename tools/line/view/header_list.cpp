/*
 * Splits a header at its commas, then each item at its first semicolon into a token and its
 * parameters. HeaderItems cuts the pieces as views into the header and copies only the lowered
 * token. Weight turns the parameter text into an integer, so callers compare weights without
 * floating point.
 */
#include "header_list.h"

#include <cctype>

namespace pellor::line::view {
namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// "q=0.8" as thousandths; nothing when it is not a valid weight.
std::optional<int> Weight(std::string_view parameter) {
    parameter = Trimmed(parameter);
    // At least three characters, so that value below has a first one to look at.
    if (parameter.size() < 3 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=')
        return std::nullopt;
    const std::string_view value = parameter.substr(2);
    if (value.size() > 5 || (value[0] != '0' && value[0] != '1')) return std::nullopt;
    int thousandths = (value[0] - '0') * 1000;
    if (value.size() > 1) {
        if (value[1] != '.') return std::nullopt;
        int scale = 100;
        // "0.85" adds 8 * 100 and 5 * 10 for 850; the size check above allows at most three
        // decimals, so scale is at least 1 whenever it is used.
        for (const char digit : value.substr(2)) {
            if (digit < '0' || digit > '9') return std::nullopt;
            thousandths += (digit - '0') * scale;
            scale /= 10;
        }
    }
    // "1.5" comes to 1500 and is refused; "1.000" is the highest that passes.
    if (thousandths > 1000) return std::nullopt;
    return thousandths;
}

}  // namespace

std::vector<HeaderItem> HeaderItems(std::string_view header) {
    std::vector<HeaderItem> items;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view item = Trimmed(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semicolon = item.find(';');
        HeaderItem parsed{Lower(Trimmed(item.substr(0, semicolon))), 1000, {}};
        if (semicolon != std::string_view::npos) {
            parsed.Parameters = item.substr(semicolon);
            // All that follows the first semicolon has to be the weight: "gzip;a=b;q=0.5" gets
            // none.
            parsed.Weight = Weight(item.substr(semicolon + 1));
        }
        items.push_back(std::move(parsed));
    }
    return items;
}

}  // namespace pellor::line::view
