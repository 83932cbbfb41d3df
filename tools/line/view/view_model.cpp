#include "view_model.h"

#include <algorithm>

namespace pellor::line::view {

void SortByName(YieldReport& report) {
    const auto byKey = [](const YieldRow& a, const YieldRow& b) { return a.Key < b.Key; };
    std::sort(report.ByStation.begin(), report.ByStation.end(), byKey);
    std::sort(report.ByProduct.begin(), report.ByProduct.end(), byKey);
    std::sort(report.Causes.begin(), report.Causes.end(), [](const CauseCount& a, const CauseCount& b) {
        return a.Failures != b.Failures ? a.Failures > b.Failures : a.Cause < b.Cause;
    });
}

}  // namespace pellor::line::view
