// The web view's queries on the line's PostgreSQL database, each on a
// transaction the caller opens read-only: the pages' source and the live
// feed's listener share them. Values go in only as parameters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"
#include "view_model.h"

namespace pqxx {
class transaction_base;
}

namespace pellor::line::view {

// Whether the database has the stations' live rows (a schema from before
// them has none).
bool HasLiveUnits(pqxx::transaction_base& work);

// Every live row, by station and port.
std::vector<LiveUnit> ReadLiveUnits(pqxx::transaction_base& work);
// One live row; nothing once its unit has ended.
std::optional<LiveUnit> ReadLiveUnit(pqxx::transaction_base& work, const std::string& station,
                                     const std::string& port);
// The station's latest attempts, newest first.
std::vector<records::AttemptRecord> ReadLatestAttempts(pqxx::transaction_base& work,
                                                       const std::string& station, size_t count);

void ReadLine(pqxx::transaction_base& work, records::UtcMoment since, LineNow& line);
void ReadYield(pqxx::transaction_base& work, const Period& period, YieldReport& report);
void ReadThroughput(pqxx::transaction_base& work, records::UtcMoment start, ThroughputReport& report);
std::vector<records::AttemptRecord> ReadUnit(pqxx::transaction_base& work, const std::string& text,
                                             size_t limit);
std::vector<ReleaseRow> ReadReleases(pqxx::transaction_base& work);

// The statements the pages run, for a test to read their plans.
std::string LineStationsSql();
std::string YieldSql();
std::string CausesSql();
std::string ThroughputSql();
std::string UnitSql();
// With the counts the store keeps, or counted over the attempts.
std::string ReleasesSql(bool counted);

}  // namespace pellor::line::view
