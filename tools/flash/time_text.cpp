/*
 * Turns system-clock moments into text, in local time or in UTC. A moment is first split into
 * calendar fields and milliseconds, then a printf pattern lays those fields out.
 */
#include "time_text.h"

#include <cstdio>
#include <ctime>

#include "platform.h"

namespace pellor::flash {
namespace {

struct Split {
    std::tm Calendar;
    int Milliseconds;
};

Split SplitMoment(std::chrono::system_clock::time_point moment, bool utc) {
    using namespace std::chrono;
    // Cut to whole milliseconds, then split: 1234567 becomes 1234 seconds and 567 milliseconds.
    const auto since = duration_cast<milliseconds>(moment.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(since / 1000);
    return {utc ? UtcTime(seconds) : LocalTime(seconds), static_cast<int>(since % 1000)};
}

// The pattern must take seven ints when withMilliseconds is true and six when it is false, as
// snprintf reads its arguments by the pattern alone.
std::string Format(const char* pattern, const Split& at, bool withMilliseconds) {
    char text[64];
    const std::tm& t = at.Calendar;
    if (withMilliseconds)
        std::snprintf(text, sizeof text, pattern, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec, at.Milliseconds);
    else
        std::snprintf(text, sizeof text, pattern, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
    return text;
}

}  // namespace

std::string ClockText(std::chrono::system_clock::time_point moment) {
    const std::tm t = SplitMoment(moment, false).Calendar;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string UtcText(std::chrono::system_clock::time_point moment) {
    return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", SplitMoment(moment, true), true);
}

// Whole seconds only: two moments within the same second give the same stamp.
std::string FileStamp(std::chrono::system_clock::time_point moment) {
    return Format("%04d%02d%02d-%02d%02d%02d", SplitMoment(moment, false), false);
}

}  // namespace pellor::flash
