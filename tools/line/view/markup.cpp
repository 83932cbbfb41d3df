/*
 * Turns raw text, moments and numbers into strings ready for a page. The functions keep no state
 * and build their results from their arguments alone. Numbers with nothing sensible to show, such
 * as a share of zero or a value that is not finite, become "-".
 */
#include "markup.h"

#include <cmath>
#include <cstdio>

#include "utc_text.h"

namespace pellor::line::view {

std::string Escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                // The cast matters where char is signed: bytes of multi-byte UTF-8 characters
                // would be negative there, and so count as control characters.
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
                    escaped += "\xEF\xBF\xBD";
                else
                    escaped += c;
        }
    }
    return escaped;
}

std::string Shortened(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Byte end is the first one dropped; while it continues a character, the cut moves back. "aé"
    // with maxBytes 2 becomes "a…", the ellipsis coming on top of maxBytes.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "…";
}

namespace {

std::string TimeElementOf(records::UtcMoment moment, const char* attributes) {
    const std::string iso = records::UtcText(moment);
    // "2026-12-17T05:30:23.123456Z" -> "2026-12-17 05:30:23 UTC"
    const std::string shown = iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
    // A non-empty attributes string must bring its own leading space.
    return std::string("<time") + attributes + " datetime=\"" + iso + "\">" + shown + "</time>";
}

}  // namespace

std::string TimeElement(records::UtcMoment moment) { return TimeElementOf(moment, ""); }

std::string UtcTimeElement(records::UtcMoment moment) { return TimeElementOf(moment, " class=\"utc\""); }

std::string Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string Decimal(double value) {
    if (!std::isfinite(value)) return "-";
    char text[48];
    // Avoids a trailing ".0": 12.04 gives "12", while 12.5 keeps its decimal.
    if (std::fabs(value - std::round(value)) < 0.05)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string WholeNumber(double value) {
    if (!std::isfinite(value)) return "-";
    char digits[48];
    std::snprintf(digits, sizeof digits, "%.0f", std::fabs(value));
    const std::string plain = digits;
    // The sign follows the rounded value, so -0.4 gives "0".
    std::string grouped = std::round(value) < 0 ? "-" : "";
    for (size_t i = 0; i < plain.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in "11520" before the third
        // digit, giving "11,520".
        if (i > 0 && (plain.size() - i) % 3 == 0) grouped += ',';
        grouped += plain[i];
    }
    return grouped;
}

}  // namespace pellor::line::view
