/*
 * Converts between a moment and its text by position: UtcText prints zero-padded fields, so
 * UtcFromText can look for each one at a fixed offset. The reader checks digits, then separators,
 * fraction and ranges, and gives nothing rather than a partly read moment.
 */
#include "utc_text.h"

#include <charconv>
#include <cstdio>

namespace pellor::records {

std::string UtcText(UtcMoment moment) {
    using namespace std::chrono;
    // Rounds down, not toward zero, so a moment before 1970 still gets the right date and a time
    // of day that is not negative.
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{moment - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

std::optional<UtcMoment> UtcFromText(std::string_view text) {
    using namespace std::chrono;
    auto number = [&text](size_t at, size_t width, int& value) {
        if (at + width > text.size()) return false;
        const char* first = text.data() + at;
        const auto [end, error] = std::from_chars(first, first + width, value);
        return error == std::errc() && end == first + width;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) ||
        !number(14, 2, mi) || !number(17, 2, s))
        return std::nullopt;
    // These indexes are in bounds because the seconds field was read up to offset 19.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    size_t at = 19;
    long long micros = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int digits = 0;
        // Stops after six digits; a seventh is then found where the Z must stand and the text is
        // refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            micros = micros * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction to microseconds: ".5" gives 5 after one digit, then five more
        // tens make 500000.
        for (; digits < 6; ++digits) micros *= 10;
    }
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second's 60 is let through and carries over in the sum: 23:59:60 becomes 00:00:00 of
    // the next day.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return UtcMoment(sys_days(date).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) +
                     microseconds(micros));
}

}  // namespace pellor::records
