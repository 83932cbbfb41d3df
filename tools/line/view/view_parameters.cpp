/*
 * Turns the text of request parameters into typed queries, or into one sentence naming the
 * problem. ReadYieldQuery and ReadUnitQuery first turn away repeated parameters through Single,
 * then check the values and stop at the first fault, returning nullopt with the ParameterProblem
 * filled. Its text therefore has meaning only after a nullopt. DayText and MinuteText go the other
 * way and write the form that ParseDay and ParseMinute accept. Nothing is kept between calls; the
 * current time comes in as an argument.
 */
#include "view_parameters.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace pellor::line::view {
namespace {

using namespace std::chrono;

// Reads exactly width digits: a sign, a space or a text that is too short gives nullopt. The
// callers ask for at most four digits, so the int cannot overflow.
std::optional<int> Digits(std::string_view text, size_t at, size_t width) {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The last day whose period, a night shift's included, ends within year 9999.
constexpr sys_days LastDay{year(9999) / December / 30};

std::optional<sys_days> ParseDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
    // Digits can succeed with 0, so the tests must look at the optionals before the values.
    if (!y || !m || !d || *y < 1970) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
    // ok() comes first because converting an impossible day would quietly roll over: 2026-02-30
    // would become 2 March.
    if (!date.ok() || sys_days(date) > LastDay) return std::nullopt;
    return sys_days(date);
}

// Gives 0 to 1439: "22:30" is 22 * 60 + 30 = 1350, and "24:00" is refused.
std::optional<int> ParseMinute(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    const auto h = Digits(text, 0, 2), m = Digits(text, 3, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

// What to call the value in a message: short, and only printable ASCII.
std::string Quoted(std::string_view value) {
    std::string shown;
    for (const char c : value.substr(0, 40)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    if (value.size() > 40) shown += "...";
    return "\"" + shown + "\"";
}

// The constant false lets Single report and fail in one statement; the other callers ignore it and
// return nullopt themselves.
bool Refuse(ParameterProblem& problem, std::string text) {
    problem.Text = std::move(text);
    return false;
}

// An absent parameter passes too; the readers test Count afterwards to keep their defaults.
bool Single(const Parameter& parameter, ParameterProblem& problem) {
    if (parameter.Count <= 1) return true;
    return Refuse(problem, std::string(parameter.Name) + ": given " + std::to_string(parameter.Count) +
                               " times; give it once");
}

// A label may hold any character a record can: all of UTF-8 but NUL.
bool ValidUtf8WithoutNul(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        if (byte < 0x80) {
            if (byte == 0) return false;
            ++i;
            continue;
        }
        // Lead bytes 0xc0 and 0xc1 could only begin overlong forms of ASCII, so two-byte forms
        // need no check further down.
        if ((byte & 0xe0) == 0xc0 && byte >= 0xc2)
            length = 2;
        else if ((byte & 0xf0) == 0xe0)
            length = 3;
        else if ((byte & 0xf8) == 0xf0 && byte <= 0xf4)
            length = 4;
        else
            return false;
        // Must come before the inner loop, which reads text[i + k] without a bounds check.
        if (i + length > text.size()) return false;
        // The mask keeps the lead byte's payload bits. For e2 82 ac, length 3 gives mask 0x0f and
        // point 2; the next bytes make it 0x82, then 0x20ac.
        uint32_t point = byte & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            point = (point << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and beyond U+10FFFF are not UTF-8.
        if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10ffff)) ||
            (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

std::optional<YieldQuery> ReadYieldQuery(const Parameter& day, const Parameter& from, const Parameter& to,
                                         records::UtcMoment now, ParameterProblem& problem) {
    if (!Single(day, problem) || !Single(from, problem) || !Single(to, problem)) return std::nullopt;
    YieldQuery query;
    // Today in UTC stands unless a day was given.
    query.Day = floor<days>(now);
    if (day.Count > 0) {
        const std::optional<sys_days> parsed = ParseDay(day.Value);
        if (!parsed) {
            Refuse(problem, "day: " + Quoted(day.Value) +
                                " is no date; give it as YYYY-MM-DD, from 1970-01-01 to 9999-12-30");
            return std::nullopt;
        }
        query.Day = *parsed;
    }
    // An absent side stays nullopt, which the check after the loop relies on.
    for (auto [parameter, minute] : {std::pair(&from, &query.FromMinute), std::pair(&to, &query.ToMinute)}) {
        if (parameter->Count == 0) continue;
        *minute = ParseMinute(parameter->Value);
        if (!*minute) {
            Refuse(problem, std::string(parameter->Name) + ": " + Quoted(parameter->Value) +
                                " is no time of day; give it as HH:MM, from 00:00 to 23:59");
            return std::nullopt;
        }
    }
    // From here on, testing FromMinute alone is enough to dereference both.
    if (query.FromMinute.has_value() != query.ToMinute.has_value()) {
        Refuse(problem, "from and to: a shift needs both, or neither for the whole day");
        return std::nullopt;
    }
    const records::UtcMoment midnight = time_point_cast<microseconds>(sys_time<microseconds>(query.Day));
    if (!query.FromMinute) {
        query.Span = Period{midnight, midnight + days(1)};
    } else {
        const records::UtcMoment start = midnight + minutes(*query.FromMinute);
        records::UtcMoment end = midnight + minutes(*query.ToMinute);
        // For 22:00 to 06:00 the end moves to 06:00 the next day. Equal times also count as
        // crossing midnight and give a full 24 hours.
        if (end <= start) end += days(1);  // a night shift
        query.Span = Period{start, end};
    }
    return query;
}

std::optional<UnitQuery> ReadUnitQuery(const Parameter& q, const Parameter& limit,
                                       ParameterProblem& problem) {
    if (!Single(q, problem) || !Single(limit, problem)) return std::nullopt;
    UnitQuery query;
    if (q.Value.size() > UnitQueryMaxBytes) {
        Refuse(problem, "q: " + std::to_string(q.Value.size()) + " bytes long; at most " +
                            std::to_string(UnitQueryMaxBytes));
        return std::nullopt;
    }
    // An empty q passes and leaves Text empty.
    if (!ValidUtf8WithoutNul(q.Value)) {
        Refuse(problem, "q: is not UTF-8, or holds a NUL");
        return std::nullopt;
    }
    query.Text = q.Value;
    if (limit.Count > 0) {
        size_t value = 0;
        const char* first = limit.Value.data();
        const char* last = first + limit.Value.size();
        const auto [end, error] = std::from_chars(first, last, value);
        // from_chars stops at the first non-digit, so "20x" leaves end short of last, and a number
        // too big for size_t sets error. Leading zeros are accepted: "007" is 7.
        if (limit.Value.empty() || limit.Value[0] == '-' || limit.Value[0] == '+' || error != std::errc() ||
            end != last || value < 1 || value > UnitLimitMax) {
            Refuse(problem, "limit: " + Quoted(limit.Value) + " is not a whole number from 1 to " +
                                std::to_string(UnitLimitMax));
            return std::nullopt;
        }
        query.Limit = value;
    }
    return query;
}

std::string DayText(sys_days day) {
    const year_month_day date{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Expects minutes within one day, as ParseMinute gives them: 1350 becomes "22:30". Larger values
// do not wrap; 1500 would read "25:00".
std::string MinuteText(int minute) {
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return text;
}

}  // namespace pellor::line::view
