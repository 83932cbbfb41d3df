/*
 * Holds the SQL behind the view's pages and turns its rows into the view's types. The Read
 * functions run inside a transaction the caller has opened, and pass search texts, moments and
 * limits as parameters. Rows are decoded by column position, so a SELECT list and the code that
 * reads it must change together. Attempts arrive as JSON text and are parsed into records. Stores
 * may lack the live_units or release_counts table, so ReadLine and ReadReleases look for theirs
 * first and choose a statement that fits.
 */
#include "store_queries.h"

#include <pqxx/pqxx>

#include <algorithm>

#include "line_store.h"
#include "utc_text.h"
#include "view_source.h"

namespace pellor::line::view {
namespace {

using records::UtcMoment;
using records::UtcText;
using records::UtcTextSql;

// A live row is silent once its station has not refreshed it for three of
// its 5 s heartbeats, by the database's clock.
const std::string LiveColumns =
    "station, port, attempt_id::text, unit_id, product, release, state, blocks_done, blocks_total, "
    "bytes_per_second, resends, f_replies, " +
    UtcTextSql("state_since") + ", " + UtcTextSql("started_at") + ", " + UtcTextSql("updated_at") +
    ", now() - updated_at > interval '15 seconds'";

// Text that does not parse becomes a default moment instead of an error. A null field throws in
// the string conversion, so nullable columns must be tested before the call.
UtcMoment Moment(const pqxx::field& field) {
    return records::UtcFromText(field.as<std::string>()).value_or(UtcMoment{});
}

std::optional<std::string> OptionalText(const pqxx::field& field) {
    if (field.is_null()) return std::nullopt;
    return field.as<std::string>();
}

// The fields are read in exactly the order of LiveColumns; a column added or moved there must be
// added or moved here.
LiveUnit LiveUnitFrom(const pqxx::row& row) {
    LiveUnit unit;
    int i = 0;
    unit.Station = row[i++].as<std::string>();
    unit.Port = row[i++].as<std::string>();
    unit.AttemptId = row[i++].as<std::string>();
    unit.UnitId = OptionalText(row[i++]);
    unit.Product = row[i++].as<std::string>();
    unit.Release = OptionalText(row[i++]);
    unit.State = row[i++].as<std::string>();
    unit.BlocksDone = row[i++].as<uint64_t>();
    unit.BlocksTotal = row[i++].as<uint64_t>();
    // The index is used twice here, so it advances on a line of its own, also when the value is
    // null and BytesPerSecond keeps its default.
    if (!row[i].is_null()) unit.BytesPerSecond = row[i].as<double>();
    ++i;
    unit.Resends = row[i++].as<uint64_t>();
    unit.FReplies = row[i++].as<uint64_t>();
    unit.StateSince = Moment(row[i++]);
    unit.StartedAt = Moment(row[i++]);
    unit.UpdatedAt = Moment(row[i++]);
    // PostgreSQL's now() stands still within a transaction, so the rows of one read are all judged
    // against the same instant.
    unit.Silent = row[i++].as<bool>();
    return unit;
}

// Keeps the order of the rows but leaves out null and unparsable records, so the result can be
// shorter than the row count.
std::vector<records::AttemptRecord> AttemptsFrom(const pqxx::result& rows, int column) {
    std::vector<records::AttemptRecord> attempts;
    for (const pqxx::row& row : rows) {
        if (row[column].is_null()) continue;
        if (std::optional<records::AttemptRecord> attempt =
                records::AttemptFromJsonText(row[column].as<std::string>()))
            attempts.push_back(std::move(*attempt));
    }
    return attempts;
}

// The ids of the newest attempts whose column has the value, from the
// column's (column, started_at, attempt_id) index alone.
std::string NewestSql(const std::string& column, const std::string& value, const std::string& limit) {
    // The three arguments become part of the statement, so they must be SQL: a column name, a
    // placeholder such as $1, or an outer column such as s.station. The attempt_id settles equal
    // start times, so the limit cuts at the same place each time.
    return "SELECT attempt_id, started_at FROM attempts WHERE " + column + " = " + value +
           " ORDER BY started_at DESC, attempt_id DESC LIMIT " + limit;
}

// $1 only decides which stations are shown for their attempts; their latest $2 results may be
// older. The recursion asks for the next greater name until the subquery gives null: stations A
// and B yield A, B, null, and the null is filtered out. A station known only from live_units still
// gets one row, with a null record, through the LEFT JOIN. Without that table its name must stay
// out of the text, or the statement fails.
std::string LineSql(bool withLive) {
    // The stations come from a walk down the (station, started_at) index,
    // one step per station, so the page costs the same with a million
    // attempts as with a hundred.
    return R"sql(
WITH RECURSIVE names(station) AS (
    (SELECT station FROM attempts ORDER BY station LIMIT 1)
    UNION ALL
    SELECT (SELECT a.station FROM attempts a WHERE a.station > names.station ORDER BY a.station LIMIT 1)
    FROM names WHERE names.station IS NOT NULL
), shown AS (
    SELECT station FROM names
    WHERE station IS NOT NULL
      AND EXISTS (SELECT FROM attempts a WHERE a.station = names.station AND a.started_at >= $1::timestamptz)
)sql" + std::string(withLive ? "    UNION SELECT station FROM live_units\n" : "") +
           R"sql()
SELECT s.station, latest.record FROM shown s
LEFT JOIN LATERAL (
    SELECT )sql" +
           records::AttemptJsonSql("a") + R"sql( AS record, a.started_at, a.attempt_id FROM ()sql" +
           NewestSql("station", "s.station", "$2") +
           R"sql() newest
    JOIN attempts a ON a.attempt_id = newest.attempt_id
) latest ON true
ORDER BY s.station, latest.started_at DESC, latest.attempt_id DESC)sql";
}

// The most frequent causes, each with every cause's failures together.
const std::string CausesStatement = R"sql(
SELECT cause, count(*), sum(count(*)) OVER () FROM attempts
WHERE started_at >= $1::timestamptz AND started_at < $2::timestamptz AND result IN ('failed', 'interrupted')
GROUP BY cause ORDER BY count(*) DESC, cause LIMIT )sql" +
                                    std::to_string(CausesShown);

// Hours are counted from $1, not from the clock's full hour: a success started 5400 s after it
// falls in hour 1. Hours without a success give no row.
const std::string ThroughputStatement = R"sql(
SELECT station, floor(extract(epoch FROM started_at - $1::timestamptz) / 3600)::int, count(*) FROM attempts
WHERE started_at >= $1::timestamptz AND started_at < $1::timestamptz + interval '24 hours'
  AND result = 'succeeded'
GROUP BY 1, 2 ORDER BY 1, 2)sql";

}  // namespace

// This text needs the live_units table; ReadLine builds its own according to what the store has.
std::string LineStationsSql() { return LineSql(true); }

// An attempt without a unit id counts as a unit of its own. If a unit fails at station A and then
// succeeds at B, A gets one unit, no first pass and one final pass, and B gets nothing. The
// windows are worked out in the inner query because passed must see all the unit's attempts before
// nth = 1 keeps one. The lateral VALUES then count each unit twice, once by station and once by
// product.
std::string YieldSql() {
    // A unit's first attempt of the period decides its station, its product
    // and its first pass; any success in the period its final pass.
    return R"sql(
SELECT k.kind, k.key, count(*), count(*) FILTER (WHERE f.first_pass), count(*) FILTER (WHERE f.passed)
FROM (
    SELECT station, product, result = 'succeeded' AS first_pass, passed FROM (
        SELECT station, product, result,
               row_number() OVER (PARTITION BY coalesce(unit_id, attempt_id::text)
                                  ORDER BY started_at, attempt_id) AS nth,
               bool_or(result = 'succeeded') OVER (PARTITION BY coalesce(unit_id, attempt_id::text)) AS passed
        FROM attempts WHERE started_at >= $1::timestamptz AND started_at < $2::timestamptz
    ) tried WHERE nth = 1
) f
CROSS JOIN LATERAL (VALUES ('station', f.station), ('product', f.product)) AS k(kind, key)
GROUP BY k.kind, k.key ORDER BY k.kind, k.key)sql";
}

// Takes the period's start as $1 and its end, itself excluded, as $2.
std::string CausesSql() { return CausesStatement; }

std::string ThroughputSql() { return ThroughputStatement; }

std::string UnitSql() {
    // The newest of each search on its own index, then the newest of those:
    // an adapter that served a million attempts costs the page no more than
    // a unit tried twice.
    std::string newest;
    // UNION drops the duplicate when one attempt matches in several columns. Each branch may stop
    // at $2 rows, since an attempt among the newest $2 overall is also among the newest $2 of its
    // branch. The parentheses give each branch its own ORDER BY and LIMIT.
    for (const char* column : {"unit_id", "by_id", "usb_identity"}) {
        if (!newest.empty()) newest += "    UNION\n";
        newest += "    (" + NewestSql(column, "$1", "$2") + ")\n";
    }
    return "WITH found AS (\n" + newest + ")\nSELECT " + records::AttemptJsonSql("a") +
           " FROM found f JOIN attempts a ON a.attempt_id = f.attempt_id\n"
           "ORDER BY f.started_at DESC, f.attempt_id DESC LIMIT $2";
}

// Both forms return the same columns, which ReadReleases takes by position. A release with no row
// in release_counts shows 0 through the coalesce. The order uses r.version, not the displayed
// version_text.
std::string ReleasesSql(bool counted) {
    // An attempt names its release as "PRODUCT@VERSION", the version as the
    // window shows it. A store from before the kept counts counts them here.
    const std::string units =
        counted ? "coalesce((SELECT c.units FROM release_counts c "
                  "WHERE c.release = r.product || '@' || r.version_text), 0)"
                : "(SELECT count(DISTINCT coalesce(a.unit_id, a.attempt_id::text)) FROM attempts a "
                  "WHERE a.release = r.product || '@' || r.version_text AND a.result = 'succeeded')";
    return "SELECT r.release_id, r.product, r.version_text, r.state, r.added_by, " +
           UtcTextSql("r.added_at") + ", r.approved_by, " + UtcTextSql("r.approved_at") + ", " + units +
           " FROM releases r ORDER BY r.product, r.version DESC";
}

// to_regclass gives null for an unknown table where a direct query would raise an error and abort
// the caller's transaction.
bool HasLiveUnits(pqxx::transaction_base& work) {
    return !work.exec("SELECT to_regclass('live_units') IS NULL")[0][0].as<bool>();
}

std::vector<LiveUnit> ReadLiveUnits(pqxx::transaction_base& work) {
    std::vector<LiveUnit> units;
    for (const pqxx::row& row :
         work.exec("SELECT " + LiveColumns + " FROM live_units ORDER BY station, port"))
        units.push_back(LiveUnitFrom(row));
    return units;
}

std::optional<LiveUnit> ReadLiveUnit(pqxx::transaction_base& work, const std::string& station,
                                     const std::string& port) {
    const pqxx::result rows = work.exec_params(
        "SELECT " + LiveColumns + " FROM live_units WHERE station = $1 AND port = $2", station, port);
    if (rows.empty()) return std::nullopt;
    return LiveUnitFrom(rows[0]);
}

std::vector<records::AttemptRecord> ReadLatestAttempts(pqxx::transaction_base& work,
                                                       const std::string& station, size_t count) {
    // The outer ORDER BY is needed because a join does not promise to keep the subquery's order;
    // LiveFeed walks this newest-first list backwards.
    return AttemptsFrom(work.exec_params("SELECT " + records::AttemptJsonSql("a") + " FROM (" +
                                             NewestSql("station", "$1", "$2") +
                                             ") newest JOIN attempts a ON a.attempt_id = newest.attempt_id "
                                             "ORDER BY a.started_at DESC, a.attempt_id DESC",
                                         station, static_cast<long long>(count)),
                        0);
}

void ReadLine(pqxx::transaction_base& work, UtcMoment since, LineNow& line) {
    line = LineNow{};
    line.LiveKnown = HasLiveUnits(work);
    const pqxx::result rows =
        work.exec_params(LineSql(line.LiveKnown), UtcText(since), static_cast<long long>(LastResultsShown));
    for (const pqxx::row& row : rows) {
        const std::string station = row[0].as<std::string>();
        // Rows of one station are adjacent, so a change of name starts a new entry. This comes
        // before the null test, so that a station without attempts is listed too.
        if (line.Stations.empty() || line.Stations.back().Station != station)
            line.Stations.push_back(StationNow{station, {}, {}});
        if (row[1].is_null()) continue;
        if (std::optional<records::AttemptRecord> attempt =
                records::AttemptFromJsonText(row[1].as<std::string>()))
            line.Stations.back().LastResults.push_back(std::move(*attempt));
    }
    // Sorts by the strings' own byte order, which can differ from the database's collation.
    std::sort(line.Stations.begin(), line.Stations.end(),
              [](const StationNow& a, const StationNow& b) { return a.Station < b.Station; });
    if (!line.LiveKnown) return;
    for (LiveUnit& unit : ReadLiveUnits(work)) {
        for (StationNow& station : line.Stations)
            if (station.Station == unit.Station) {
                // The unit is moved from here, so the loop must end before its Station is compared
                // again. A live row whose station is not in the list is left out.
                station.Units.push_back(std::move(unit));
                break;
            }
    }
}

void ReadYield(pqxx::transaction_base& work, const Period& period, YieldReport& report) {
    report = YieldReport{};
    const std::string from = UtcText(period.From);
    const std::string to = UtcText(period.To);
    // The same units appear under both kinds, so the two lists must not be added together.
    for (const pqxx::row& row : work.exec_params(YieldSql(), from, to)) {
        YieldRow figures{row[1].as<std::string>(), row[2].as<uint64_t>(), row[3].as<uint64_t>(),
                         row[4].as<uint64_t>()};
        (row[0].as<std::string>() == "station" ? report.ByStation : report.ByProduct)
            .push_back(std::move(figures));
    }
    for (const pqxx::row& row : work.exec_params(CausesStatement, from, to)) {
        report.Causes.push_back(CauseCount{row[0].as<std::string>(), row[1].as<uint64_t>()});
        // Each row repeats the total, taken over all causes before the LIMIT, so it can exceed the
        // sum of those listed. Without rows Failures keeps its default.
        report.Failures = row[2].as<uint64_t>();
    }
    SortByName(report);
}

void ReadThroughput(pqxx::transaction_base& work, UtcMoment start, ThroughputReport& report) {
    report = ThroughputReport{};
    report.Start = start;
    for (const pqxx::row& row : work.exec_params(ThroughputStatement, UtcText(start))) {
        const std::string station = row[0].as<std::string>();
        const int hour = row[1].as<int>();
        // Guards the index into PerHour, which has exactly Hours entries.
        if (hour < 0 || hour >= ThroughputReport::Hours) continue;
        // A new station starts with zeros for all hours, which fills those the query gave no row
        // for.
        if (report.Stations.empty() || report.Stations.back().Name != station)
            report.Stations.push_back({station, std::vector<uint64_t>(ThroughputReport::Hours, 0)});
        report.Stations.back().PerHour[static_cast<size_t>(hour)] = row[2].as<uint64_t>();
    }
    std::sort(report.Stations.begin(), report.Stations.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
}

std::vector<records::AttemptRecord> ReadUnit(pqxx::transaction_base& work, const std::string& text,
                                             size_t limit) {
    return AttemptsFrom(work.exec_params(UnitSql(), text, static_cast<long long>(limit)), 0);
}

std::vector<ReleaseRow> ReadReleases(pqxx::transaction_base& work) {
    std::vector<ReleaseRow> releases;
    const bool counted = !work.exec("SELECT to_regclass('release_counts') IS NULL")[0][0].as<bool>();
    const pqxx::result rows = work.exec(ReleasesSql(counted));
    for (const pqxx::row& row : rows) {
        ReleaseRow release;
        release.Id = row[0].as<long long>();
        release.Product = row[1].as<std::string>();
        release.VersionText = row[2].as<std::string>();
        // The same "PRODUCT@VERSION" form that ReleasesSql matches against an attempt's release.
        release.Label = release.Product + "@" + release.VersionText;
        release.State = row[3].as<std::string>();
        release.AddedBy = row[4].as<std::string>();
        release.AddedAt = Moment(row[5]);
        release.ApprovedBy = OptionalText(row[6]);
        // Moment would throw on null, so ApprovedAt is set only when the column has a value.
        if (!row[7].is_null()) release.ApprovedAt = Moment(row[7]);
        release.UnitsFlashed = row[8].as<uint64_t>();
        releases.push_back(std::move(release));
    }
    return releases;
}

}  // namespace pellor::line::view
