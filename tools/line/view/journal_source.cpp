/*
 * Answers the web view's questions from a station's journal. Open opens it read-only, and each
 * query then reads records through the one Journal member and shapes them into the view's rows,
 * passing a failed read on as its Outcome. Line and Throughput group attempts by station, while
 * YieldOf groups them by unit first and then by station and product. It keeps nothing between
 * queries, so each one reads the journal anew.
 */
#include "journal_source.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace pellor::line::view {
namespace {

using records::AttemptRecord;
using records::AttemptResult;
using records::Outcome;

// How many of the latest attempts the Line page looks through for its stations.
constexpr size_t LatestLookedAt = 200;

bool IsFailure(AttemptResult result) {
    return result == AttemptResult::Failed || result == AttemptResult::Interrupted;
}

}  // namespace

// A unit counts once, under the station and product of its first attempt in the list, so the order
// of attempts decides the first pass. A unit that fails at A and then passes at B adds 1 to A's
// Units and FinalPass, nothing to its FirstPass, and nothing to B.
YieldReport YieldOf(const std::vector<AttemptRecord>& attempts) {
    struct UnitTried {
        const AttemptRecord* First = nullptr;
        bool Passed = false;
    };
    YieldReport report;
    std::unordered_map<std::string, UnitTried> units;
    std::vector<std::string> order;
    std::map<std::string, uint64_t> causes;
    for (const AttemptRecord& attempt : attempts) {
        // An attempt without a unit ID stands as a unit of its own.
        const std::string key = attempt.UnitId.value_or(attempt.AttemptId);
        auto [found, added] = units.try_emplace(key);
        if (added) {
            // Points into the caller's list, which stays unchanged until the report is built.
            found->second.First = &attempt;
            order.push_back(key);
        }
        if (attempt.Result == AttemptResult::Succeeded) found->second.Passed = true;
        if (IsFailure(attempt.Result)) {
            // Counted per attempt: a unit that fails twice for one cause adds 2 here, and 2 to
            // Failures.
            ++causes[attempt.Cause];
            ++report.Failures;
        }
    }
    std::map<std::string, YieldRow> byStation;
    std::map<std::string, YieldRow> byProduct;
    for (const std::string& key : order) {
        const UnitTried& unit = units[key];
        // The same counting runs twice, once into the rows by station and once into those by
        // product.
        for (auto [rows, name] :
             {std::pair(&byStation, unit.First->Station), std::pair(&byProduct, unit.First->Product)}) {
            YieldRow& row = (*rows)[name];
            row.Key = name;
            ++row.Units;
            if (unit.First->Result == AttemptResult::Succeeded) ++row.FirstPass;
            if (unit.Passed) ++row.FinalPass;
        }
    }
    for (auto& [name, row] : byStation) report.ByStation.push_back(row);
    for (auto& [name, row] : byProduct) report.ByProduct.push_back(row);
    for (const auto& [cause, count] : causes) report.Causes.push_back(CauseCount{cause, count});
    SortByName(report);
    // Cut only after sorting, so that the sorted order decides which causes stay. Failures still
    // counts the ones cut off.
    if (report.Causes.size() > CausesShown) report.Causes.resize(CausesShown);
    return report;
}

JournalSource::JournalSource(std::string path) : Path(std::move(path)) {}

Outcome JournalSource::Open() {
    records::JournalOptions options;
    options.ReadOnly = true;
    return Journal.Open(Path, options);
}

Outcome JournalSource::Line(records::UtcMoment since, LineNow& line) {
    line = LineNow{};
    // The journal tells nothing of live state, and the stations below get none.
    line.LiveKnown = false;
    std::vector<AttemptRecord> latest;
    // The limit is shared by all stations and includes running attempts, so a station with no
    // finished attempt among these is not listed.
    if (Outcome read = Journal.Latest(LatestLookedAt, latest); !read) return read;
    for (AttemptRecord& attempt : latest) {
        if (attempt.Result == AttemptResult::Running) continue;
        auto station = std::find_if(line.Stations.begin(), line.Stations.end(),
                                    [&attempt](const StationNow& s) { return s.Station == attempt.Station; });
        if (station == line.Stations.end()) {
            // Newest first: a station's first attempt here is its latest.
            if (attempt.Started < since) continue;
            line.Stations.push_back(StationNow{attempt.Station, {}, {}});
            // Taken anew, since push_back may have moved the list and made the earlier iterator
            // invalid.
            station = line.Stations.end() - 1;
        }
        // The bound by since applies to a station's latest finished attempt only. Once the station
        // is listed, older results fill its row too.
        if (station->LastResults.size() < LastResultsShown)
            station->LastResults.push_back(std::move(attempt));
    }
    // Until here the stations stand in the order of their latest attempts, which would make them
    // change places with each new result.
    std::sort(line.Stations.begin(), line.Stations.end(),
              [](const StationNow& a, const StationNow& b) { return a.Station < b.Station; });
    return Outcome::Success();
}

Outcome JournalSource::Yield(const Period& period, YieldReport& report) {
    std::vector<AttemptRecord> attempts;
    if (Outcome read = Journal.Between(period.From, period.To, attempts); !read) return read;
    // Set only after a good read, so a failed one leaves the caller's report as it was.
    report = YieldOf(attempts);
    return Outcome::Success();
}

Outcome JournalSource::Throughput(records::UtcMoment start, ThroughputReport& report) {
    report = ThroughputReport{};
    report.Start = start;
    std::vector<AttemptRecord> attempts;
    if (Outcome read = Journal.Between(start, start + std::chrono::hours(ThroughputReport::Hours), attempts);
        !read)
        return read;
    std::map<std::string, std::vector<uint64_t>> perStation;
    for (const AttemptRecord& attempt : attempts) {
        if (attempt.Result != AttemptResult::Succeeded) continue;
        // An attempt 90 minutes after start falls in hour 1. Floor rounds down below zero too: 10
        // minutes before start gives -1, which is refused, where plain division would give 0.
        const auto hour = std::chrono::floor<std::chrono::hours>(attempt.Started - start).count();
        // Keeps the index within the counts; an attempt exactly Hours after start is already
        // outside.
        if (hour < 0 || hour >= ThroughputReport::Hours) continue;
        // A new station starts with a zero for every hour, so quiet hours show as 0. A station
        // without a success gets no row.
        auto [counts, added] = perStation.try_emplace(attempt.Station, ThroughputReport::Hours, 0);
        ++counts->second[static_cast<size_t>(hour)];
    }
    for (auto& [station, counts] : perStation) report.Stations.push_back({station, std::move(counts)});
    return Outcome::Success();
}

Outcome JournalSource::Unit(const std::string& text, size_t limit, std::vector<AttemptRecord>& attempts) {
    return Journal.Matching(text, limit, attempts);
}

Outcome JournalSource::Releases(std::vector<ReleaseRow>& releases) {
    releases.clear();
    std::vector<records::Journal::ReleaseUse> uses;
    if (Outcome read = Journal.Releases(uses); !read) return read;
    for (const records::Journal::ReleaseUse& use : uses) {
        ReleaseRow row;
        row.Label = use.Release;
        row.Product = use.Product;
        // "K15@1.23": the version is what follows the last '@'.
        const size_t at = use.Release.rfind('@');
        // A label without '@' serves whole as the version.
        row.VersionText = at == std::string::npos ? use.Release : use.Release.substr(at + 1);
        row.UnitsFlashed = use.UnitsSucceeded;
        releases.push_back(std::move(row));
    }
    return Outcome::Success();
}

std::string JournalSource::Description() const { return "the journal " + Path; }

}  // namespace pellor::line::view
