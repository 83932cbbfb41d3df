// The line's shared store of attempts in PostgreSQL (libpqxx): its schema
// and migrations, batches of records from a station, and what pellor-line
// status reads. One connection, used from one thread at a time; Abort may be
// called from any thread to end a call that hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "attempt_record.h"
#include "connection_settings.h"
#include "outcome.h"

namespace pqxx {
class connection_base;
}

namespace pellor::records {

// libpqxx's connection with the store's own way of connecting; held as
// itself, as libpqxx's connection classes have no virtual destructor.
struct StoreConnection;

struct LineStoreOptions {
    // Longest wait for a connection (libpq's connect_timeout, unless the
    // connection string or PGCONNECT_TIMEOUT names one).
    std::chrono::seconds ConnectTimeout{5};
    // Longest a statement may go unanswered before the link is taken for
    // dead: a stalled server's kernel still acknowledges every packet, so no
    // keepalive would notice.
    std::chrono::seconds QueryTimeout{30};
    // The same for a migration's transaction: an index built over years of
    // attempts, or the wait for another program's migration, takes far
    // longer than any statement of a station's.
    std::chrono::seconds MigrationTimeout{3600};
};

struct StationSummary {
    std::string Station;
    UtcMoment LastStarted{};
    AttemptResult LastResult = AttemptResult::Succeeded;
    std::optional<std::string> LastUnitId;
    std::string LastCause;
    uint64_t AttemptsToday = 0;
    uint64_t FirstAttemptsToday = 0;  // units tried for the first time today (here first)
    uint64_t FirstPassToday = 0;      // of those, how many succeeded at once
    uint64_t FailuresToday = 0;       // failed or interrupted
    std::string CommonCauseToday;     // the most frequent cause of those
};

// SQL that gives a timestamptz column in UtcText's form.
std::string UtcTextSql(const std::string& column);
// SQL that gives one row of attempts, named alias, as the JSON text that
// AttemptFromJsonText reads back.
std::string AttemptJsonSql(const std::string& alias);
std::optional<AttemptRecord> AttemptFromJsonText(const std::string& text);

class LineStore {
public:
    explicit LineStore(std::string conninfo, LineStoreOptions options = {});
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Connects unless connected. Every call below connects first, and drops
    // the connection after a failure so that the next call starts afresh.
    Outcome Connect();
    void Disconnect();
    // Ends a connection attempt or statement in progress, and refuses every
    // later call. Any thread.
    void Abort();

    // The highest migration applied, 0 for a database without Pellor's schema.
    Outcome SchemaVersion(int& version);
    // Applies the migrations the database lacks, each in its own transaction.
    Outcome Migrate(int& applied);

    // One transaction; attempts the store already holds are left as they are,
    // so sending a batch again changes nothing. refused: the failure is the
    // records' own (a value or a row the store will never take), not the
    // link's or the login's.
    Outcome InsertBatch(const std::vector<AttemptRecord>& records, uint64_t* added = nullptr,
                        bool* refused = nullptr);

    // Per station: its last attempt, and the day's figures since dayStart.
    Outcome Summaries(UtcMoment dayStart, std::vector<StationSummary>& summaries);
    // One stored attempt, or nothing.
    Outcome Fetch(const std::string& attemptId, std::optional<AttemptRecord>& record);

    // Runs work on the connection as every call above runs: connected
    // first, watched for stalls, the connection dropped after a failure, and
    // the failure told without secrets. For the store's other tables.
    Outcome Transact(const std::string& doing, const std::function<void(pqxx::connection_base&)>& work);

    // The safe description of where the store is, for messages.
    const std::string& Description() const { return Where; }

private:
    // timeout: Options.QueryTimeout when zero.
    template <typename Work>
    Outcome Run(const std::string& doing, Work&& work, std::chrono::seconds timeout = {});
    Outcome Failure(const std::string& doing, const std::string& detail);
    // lines: in COPY's form, as CopyLine makes them.
    void Insert(pqxx::connection_base& connection, const std::vector<std::string>& lines, uint64_t* added);
    void DropConnection();
    void WatchForStalls();
    void Arm(std::chrono::seconds timeout);
    void Disarm();

    std::string ConnInfo;
    LineStoreOptions Options;
    std::optional<ConnectionSettings> Settings;
    std::string SettingsProblem;
    std::string Where;

    std::unique_ptr<StoreConnection> Connection;
    bool BatchTableMade = false;  // the connection's table for incoming batches

    std::mutex SocketGuard;  // guards what follows, shared with Abort and the watchdog
    int Socket = -1;
    bool Aborted = false;
    bool Stalled = false;
    bool Ending = false;
    std::optional<std::chrono::steady_clock::time_point> Deadline;
    std::chrono::seconds Armed{};  // the timeout of the last Arm
    std::condition_variable DeadlineChanged;
    std::thread Watchdog;
    int AbortPipe[2] = {-1, -1};  // readable once aborted: wakes a connection attempt
};

}  // namespace pellor::records
