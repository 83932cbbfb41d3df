// The web view's pages from the line's PostgreSQL database, each in one
// read-only transaction on a connection of its own (a viewer's login is
// enough). One page's queries run at a time.
#pragma once

#include <mutex>
#include <string>

#include "line_store.h"
#include "view_source.h"

namespace pellor::line::view {

class StoreSource : public ViewSource {
public:
    explicit StoreSource(const std::string& conninfo);

    // Connects now, to say at start whether the database is there.
    records::Outcome Connect();
    // Whether the database server answers and accepts connections: a login
    // it refuses then is a mistake to tell, not an outage to wait out.
    bool ServerAccepts() const;

    records::Outcome Line(records::UtcMoment since, LineNow& line) override;
    records::Outcome Yield(const Period& period, YieldReport& report) override;
    records::Outcome Throughput(records::UtcMoment start, ThroughputReport& report) override;
    records::Outcome Unit(const std::string& text, size_t limit,
                          std::vector<records::AttemptRecord>& attempts) override;
    records::Outcome Releases(std::vector<ReleaseRow>& releases) override;
    std::string Description() const override;

private:
    template <typename Work>
    records::Outcome Read(const std::string& doing, Work&& work);

    const std::string ConnInfo;
    std::mutex Guard;  // the store's one connection, one page at a time
    records::LineStore Store;
};

}  // namespace pellor::line::view
