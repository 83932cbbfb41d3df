// The web view's pages from one station's journal, opened read-only: for a
// depot with one PC and no database server. Live rows live only in the
// line's database, so the Line page has the last results alone. The
// figures are worked out here from the journal's records, by the same rules
// as the line database's queries.
#pragma once

#include <string>

#include "journal.h"
#include "view_source.h"

namespace pellor::line::view {

class JournalSource : public ViewSource {
public:
    explicit JournalSource(std::string path);

    records::Outcome Open();

    records::Outcome Line(records::UtcMoment since, LineNow& line) override;
    records::Outcome Yield(const Period& period, YieldReport& report) override;
    records::Outcome Throughput(records::UtcMoment start, ThroughputReport& report) override;
    records::Outcome Unit(const std::string& text, size_t limit,
                          std::vector<records::AttemptRecord>& attempts) override;
    records::Outcome Releases(std::vector<ReleaseRow>& releases) override;
    std::string Description() const override;

private:
    std::string Path;
    records::Journal Journal;
};

// The yield of attempts given oldest first: exposed for the tests.
YieldReport YieldOf(const std::vector<records::AttemptRecord>& attempts);

}  // namespace pellor::line::view
