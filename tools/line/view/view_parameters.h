// The web view's query parameters, checked before any query runs: a bad one
// is refused with a short sentence that says which and why (a 400), never
// passed on to the database.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "attempt_record.h"
#include "view_model.h"

namespace pellor::line::view {

// A parameter as the request gave it: absent, or its values in order.
struct Parameter {
    std::string_view Name;
    size_t Count = 0;   // how many times it was given
    std::string Value;  // the first value
};

struct ParameterProblem {
    std::string Text;  // "day: 2026-13-01 is no date (YYYY-MM-DD)"
};

// The yield page's period: day (YYYY-MM-DD, default today in UTC), and a
// shift within it from HH:MM to HH:MM; a shift that ends before it starts
// ends on the next day. Both or neither.
struct YieldQuery {
    std::chrono::sys_days Day{};
    std::optional<int> FromMinute;  // minutes after midnight
    std::optional<int> ToMinute;
    Period Span;
};
std::optional<YieldQuery> ReadYieldQuery(const Parameter& day, const Parameter& from, const Parameter& to,
                                         records::UtcMoment now, ParameterProblem& problem);

// The unit page's search: at most this many bytes of UTF-8, control
// characters too, as a label may hold them; matched exactly. As many as a
// request line carries however a browser encodes them (three bytes each, 8 KiB).
inline constexpr size_t UnitQueryMaxBytes = records::UnitIdMaxBytes;
// And how many attempts it lists: 1 to this, by default DefaultUnitLimit.
inline constexpr size_t UnitLimitMax = 1000;
inline constexpr size_t DefaultUnitLimit = 200;
struct UnitQuery {
    std::string Text;  // empty: the form alone
    size_t Limit = DefaultUnitLimit;
};
std::optional<UnitQuery> ReadUnitQuery(const Parameter& q, const Parameter& limit, ParameterProblem& problem);

// "2026-12-17" and "22:00", for the forms.
std::string DayText(std::chrono::sys_days day);
std::string MinuteText(int minute);

}  // namespace pellor::line::view
