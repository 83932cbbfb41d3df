/*
 * Answers a page's request by handing a query callback to Read, which holds Guard while Store runs
 * the callback in a read-only transaction. The callback may run twice, so it has to replace the
 * caller's result rather than add to it. ServerAccepts stands apart from this path: it takes no
 * lock and does not touch Store.
 */
#include "store_source.h"

#include <libpq-fe.h>

#include <pqxx/pqxx>

#include "store_queries.h"

namespace pellor::line::view {

using records::Outcome;

StoreSource::StoreSource(const std::string& conninfo) : ConnInfo(conninfo), Store(conninfo) {}

Outcome StoreSource::Connect() {
    const std::lock_guard<std::mutex> lock(Guard);
    return Store.Connect();
}

// PQping does not need a login that works, so a running server can answer OK even when the
// password is wrong.
bool StoreSource::ServerAccepts() const { return PQping(ConnInfo.c_str()) == PQPING_OK; }

// A connection the database dropped (it restarted, say) shows only when
// used: the page is read once more, on a new one, rather than refused.
template <typename Work>
Outcome StoreSource::Read(const std::string& doing, Work&& work) {
    const std::lock_guard<std::mutex> lock(Guard);
    for (bool again = true;; again = false) {
        // Tells a dropped connection from a failed query once the callback has ended.
        bool lost = false;
        Outcome read = Store.Transact(doing, [&work, &lost](pqxx::connection_base& connection) {
            try {
                pqxx::read_transaction transaction(connection);
                work(transaction);
            } catch (const pqxx::broken_connection&) {
                lost = true;
                // Rethrown so that Transact still sees the failure.
                throw;
            }
        });
        // Ends on success, on a failure other than a broken connection, or after the second pass:
        // two tries at most.
        if (read || !lost || !again) return read;
    }
}

Outcome StoreSource::Line(records::UtcMoment since, LineNow& line) {
    return Read("read the line's state", [&](pqxx::transaction_base& work) {
        // Clears what a first pass may have filled before its connection broke.
        line = {};
        ReadLine(work, since, line);
    });
}

Outcome StoreSource::Yield(const Period& period, YieldReport& report) {
    return Read("read the yield", [&](pqxx::transaction_base& work) {
        report = {};
        ReadYield(work, period, report);
    });
}

Outcome StoreSource::Throughput(records::UtcMoment start, ThroughputReport& report) {
    return Read("read the throughput", [&](pqxx::transaction_base& work) {
        report = {};
        ReadThroughput(work, start, report);
    });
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
