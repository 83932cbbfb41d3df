/*
 * Puts a yield report's lists into a fixed order and marks attempts whose unit was in work at two
 * places at once, judging only by the values passed in.
 */
#include "view_model.h"

#include <algorithm>

namespace pellor::line::view {

void SortByName(YieldReport& report) {
    const auto byKey = [](const YieldRow& a, const YieldRow& b) { return a.Key < b.Key; };
    std::sort(report.ByStation.begin(), report.ByStation.end(), byKey);
    std::sort(report.ByProduct.begin(), report.ByProduct.end(), byKey);
    // Higher counts come first and names break ties: A 3, B 5, C 3 becomes B, A, C.
    std::sort(report.Causes.begin(), report.Causes.end(), [](const CauseCount& a, const CauseCount& b) {
        return a.Failures != b.Failures ? a.Failures > b.Failures : a.Cause < b.Cause;
    });
}

std::vector<bool> OverlapElsewhere(const std::vector<records::AttemptRecord>& attempts,
                                   records::UtcMoment now) {
    std::vector<bool> overlapping(attempts.size(), false);
    for (size_t a = 0; a < attempts.size(); ++a) {
        for (size_t b = a + 1; b < attempts.size(); ++b) {
            const records::AttemptRecord& one = attempts[a];
            const records::AttemptRecord& other = attempts[b];
            if (!one.UnitId || one.UnitId != other.UnitId) continue;  // a search by adapter lists many units
            if (one.Station == other.Station && one.Port == other.Port) continue;
            // Touching ends do not overlap: 10:00 to 10:05 and 10:05 to 10:10 set no flag, but a
            // second start at 10:04 flags both.
            if (one.Started < other.Ended.value_or(now) && other.Started < one.Ended.value_or(now))
                overlapping[a] = overlapping[b] = true;
        }
    }
    return overlapping;
}

}  // namespace pellor::line::view
