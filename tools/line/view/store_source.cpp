#include "store_source.h"

#include <pqxx/pqxx>

#include "store_queries.h"

namespace pellor::line::view {

using records::Outcome;

StoreSource::StoreSource(const std::string& conninfo) : Store(conninfo) {}

Outcome StoreSource::Connect() {
    const std::lock_guard<std::mutex> lock(Guard);
    return Store.Connect();
}

template <typename Work>
Outcome StoreSource::Read(const std::string& doing, Work&& work) {
    const std::lock_guard<std::mutex> lock(Guard);
    return Store.Transact(doing, [&work](pqxx::connection_base& connection) {
        pqxx::read_transaction transaction(connection);
        work(transaction);
    });
}

Outcome StoreSource::Line(records::UtcMoment since, LineNow& line) {
    return Read("read the line's state", [&](pqxx::transaction_base& work) { ReadLine(work, since, line); });
}

Outcome StoreSource::Yield(const Period& period, YieldReport& report) {
    return Read("read the yield", [&](pqxx::transaction_base& work) { ReadYield(work, period, report); });
}

Outcome StoreSource::Throughput(records::UtcMoment start, ThroughputReport& report) {
    return Read("read the throughput",
                [&](pqxx::transaction_base& work) { ReadThroughput(work, start, report); });
}

Outcome StoreSource::Unit(const std::string& text, size_t limit,
                          std::vector<records::AttemptRecord>& attempts) {
    return Read("read a unit's attempts",
                [&](pqxx::transaction_base& work) { attempts = ReadUnit(work, text, limit); });
}

Outcome StoreSource::Releases(std::vector<ReleaseRow>& releases) {
    return Read("read the releases", [&](pqxx::transaction_base& work) { releases = ReadReleases(work); });
}

std::string StoreSource::Description() const { return Store.Description(); }

}  // namespace pellor::line::view
