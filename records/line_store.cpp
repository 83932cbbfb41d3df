/*
 * Writes ended attempts into the line's PostgreSQL database, brings its schema up, and reads back
 * single attempts and the stations' figures. Calls that need the server go through Run, which
 * connects on demand, arms a deadline, does the work and turns an exception into an Outcome,
 * dropping the connection so that the next call starts afresh. A second thread shuts the socket
 * down when the deadline passes, and Abort does the same from another thread. SocketGuard covers
 * what these threads share: the socket, the deadline and the flags from which Failure words its
 * reason. Migrate must have made the tables before a batch can go in.
 */
#include "line_store.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libpq-fe.h>
#include <pqxx/pqxx>
#include <pqxx/tablewriter>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "attempt_json.h"
#include "line_schema.h"
#include "utc_text.h"

namespace pellor::records {
namespace {

// Made ahead of the migrations, as migration 1 already grants rights on this table and each
// migration records its number in it.
constexpr const char* VersionTable = R"sql(
CREATE TABLE IF NOT EXISTS pellor_schema_version (
    version integer PRIMARY KEY,
    description text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()
))sql";

// A batch goes by COPY into a table of the connection's own, and from there
// into attempts in one statement: a fraction of the server's work of
// parsing the rows from JSON, and values reach the server only as data.
constexpr const char* BatchTable = "pellor_batch";
// The columns carry types but none of the rules of attempts. A value of the wrong type therefore
// fails during the COPY, and a broken NOT NULL or CHECK fails later, when the rows move into
// attempts.
constexpr const char* CreateBatchTableSql = R"sql(
CREATE TEMPORARY TABLE pellor_batch (
    attempt_id uuid, station text, operator text, product text, port text, device text, by_id text,
    usb_identity text, unit_id text, image_name text, image_size bigint, image_sha256 text, release text,
    version_before bigint, version_after bigint, started_at timestamptz, ended_at timestamptz, result text,
    cause text, cause_text text, bytes_acknowledged bigint, resends bigint, f_replies bigint,
    line_efficiency double precision, release_from_cache boolean))sql";

std::string InsertFromBatchSql() {
    // The column list is spelled out on both sides, so the two tables may order their columns
    // differently. Rows whose attempt_id is already stored are skipped, which lets a batch be sent
    // again when the answer to its commit was lost.
    std::string columns;
    for (const std::string& column : AttemptColumns()) columns += (columns.empty() ? "" : ", ") + column;
    return "INSERT INTO attempts (" + columns + ") SELECT " + columns + " FROM " + BatchTable +
           " ON CONFLICT (attempt_id) DO NOTHING";
}

// One value in COPY's text form; the separators and the escape character
// itself go escaped.
void AppendCopyText(std::string& line, std::string_view text) {
    // An unescaped tab would start a new column and a newline a new row. The backslash matters
    // too: a text that reads \N goes out as \\N and so stays text instead of becoming null.
    for (const char c : text) {
        switch (c) {
            case '\\':
                line += "\\\\";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            default:
                line += c;
        }
    }
}

constexpr const char* CopyNull = "\\N";

// Null and empty text stay apart: a missing value goes as \N, an empty one as nothing between two
// tabs.
void AppendCopyText(std::string& line, const std::optional<std::string>& text) {
    if (text)
        AppendCopyText(line, std::string_view(*text));
    else
        line += CopyNull;
}

template <typename Number>
void AppendCopyNumber(std::string& line, const std::optional<Number>& number) {
    if (!number) {
        line += CopyNull;
        return;
    }
    // Room enough for the longest values: 20 digits for a 64-bit integer, 24 characters for a
    // double in its shortest form.
    char digits[32];
    // Shortest form that reads back as the same value.
    const auto written = std::to_chars(digits, digits + sizeof digits, *number);
    line.append(digits, written.ptr);
}

// The record as one line of COPY's text form, columns as in AttemptColumns.
std::string CopyLine(const AttemptRecord& record) {
    std::string line;
    line.reserve(512);
    // Both helpers end their value with a tab, so the order of the calls below is the order of the
    // columns. A new column needs its place here, in AttemptColumns and in the batch table.
    const auto text = [&line](const std::optional<std::string>& value) {
        AppendCopyText(line, value);
        line += '\t';
    };
    const auto number = [&line](const auto& value) {
        AppendCopyNumber(line, std::optional(value));
        line += '\t';
    };
    text(record.AttemptId);
    text(record.Station);
    text(record.Operator);
    text(record.Product);
    text(record.Port);
    text(record.Device);
    text(record.ById);
    text(record.UsbIdentity);
    text(record.UnitId);
    text(record.ImageName);
    number(record.ImageSize);
    text(record.ImageSha256);
    text(record.Release);
    AppendCopyNumber(line, record.VersionBefore);
    line += '\t';
    AppendCopyNumber(line, record.VersionAfter);
    line += '\t';
    text(UtcText(record.Started));
    text(record.Ended ? std::optional(UtcText(*record.Ended)) : std::nullopt);
    text(std::string(ResultKey(record.Result)));
    text(record.Cause);
    text(record.CauseText);
    number(record.BytesAcknowledged);
    number(record.Resends);
    number(record.FReplies);
    // The last two columns are written by hand, because a tab after the final value would count as
    // one more column.
    AppendCopyNumber(line, record.LineEfficiency);
    line += record.ReleaseFromCache ? "\tt" : "\tf";
    return line;
}

// What a connection attempt on this thread stops for besides the server:
// an Abort, or its deadline. A connection policy is made from a string
// alone, so it finds them here.
struct ConnectLimits {
    int AbortDescriptor = -1;
    std::optional<std::chrono::steady_clock::time_point> Deadline;
};
// Points at a local of Connect while that call runs, and is null otherwise. Being per thread, it
// keeps two stores that connect at the same time on different threads from seeing each other's
// limits.
thread_local const ConnectLimits* CurrentLimits = nullptr;

// libpq's non-blocking connection, so that Abort ends an attempt at once
// instead of after connect_timeout (libpqxx's own blocks in PQconnectdb).
class AbortableConnect : public pqxx::connectionpolicy {
public:
    explicit AbortableConnect(const std::string& options) : pqxx::connectionpolicy(options) {}

    // Drives libpq's handshake step by step: wait until the socket is ready in the direction libpq
    // last asked for, then let PQconnectPoll advance. It returns a finished connection or throws
    // broken_connection, with the half-made one released.
    handle do_startconnect(handle existing) override {
        if (existing) return existing;
        PGconn* connection = PQconnectStart(options().c_str());
        if (!connection) throw pqxx::broken_connection("out of memory");
        const ConnectLimits limits = CurrentLimits ? *CurrentLimits : ConnectLimits{};
        // As the first step, libpq wants the socket to be writable.
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        for (;;) {
            if (PQstatus(connection) == CONNECTION_BAD || state == PGRES_POLLING_FAILED)
                Fail(connection, PQerrorMessage(connection));
            if (state == PGRES_POLLING_OK) return connection;
            int waitMilliseconds = -1;
            if (limits.Deadline) {
                // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be 0 and count
                // as expired too early.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *limits.Deadline - std::chrono::steady_clock::now());
                // Failure compares against exactly these words to report the connect timeout, so
                // the two must change together.
                if (left.count() <= 0) Fail(connection, "timeout expired");
                waitMilliseconds = static_cast<int>(left.count());
            }
            // The socket is asked for anew in each round, as libpq may change it during the
            // attempt, for instance when it goes on to another address.
            pollfd watched[2] = {
                {PQsocket(connection), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                 0},
                {limits.AbortDescriptor, POLLIN, 0},
            };
            const int ready = ::poll(watched, limits.AbortDescriptor >= 0 ? 2 : 1, waitMilliseconds);
            // After a signal or an elapsed wait nothing advances: the loop goes round, and the
            // deadline check above decides whether to go on.
            if (ready < 0 && errno != EINTR) Fail(connection, "poll failed");
            // Looked at before the server's socket, so a stop wins when both are ready.
            if (ready > 0 && watched[1].revents != 0) Fail(connection, "stopped");
            if (ready > 0) state = PQconnectPoll(connection);
        }
    }

private:
    [[noreturn]] static void Fail(PGconn* connection, const std::string& reason) {
        // The reason arrives as a std::string, a copy, because PQfinish frees the buffer that
        // PQerrorMessage points into.
        PQfinish(connection);
        throw pqxx::broken_connection(reason);
    }
};

}  // namespace

// Gives text with six decimals and a Z whatever the session's time zone, with a time of day such
// as 08:15:30.250000Z.
std::string UtcTextSql(const std::string& column) {
    return "to_char(" + column + R"( AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))";
}

std::string AttemptJsonSql(const std::string& alias) {
    // The minus is applied before the ||, and on equal keys the right side of || wins. So
    // received_at is dropped, and the two times replace the forms that to_jsonb gave them, which
    // follow the session's time zone.
    return "(to_jsonb(" + alias + ") - 'received_at' || jsonb_build_object('attempt_id', " + alias +
           ".attempt_id::text, 'started_at', " + UtcTextSql(alias + ".started_at") + ", 'ended_at', " +
           UtcTextSql(alias + ".ended_at") + "))::text";
}

std::optional<AttemptRecord> AttemptFromJsonText(const std::string& text) {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw, and
    // AttemptFromJson judges that.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    return AttemptFromJson(json);
}

struct StoreConnection : pqxx::basic_connection_base<AbortableConnect> {
    using pqxx::basic_connection_base<AbortableConnect>::basic_connection_base;
};

namespace {

// Row-level security refused a row: another station's. libpqxx 6 leaves the
// SQLSTATE of this one out, so its words tell it.
bool IsRowSecurityRefusal(const pqxx::sql_error& error) {
    return std::string_view(error.what()).find("violates row-level security policy") !=
           std::string_view::npos;
}

// The store refuses the rows themselves, and will refuse them again however
// often they are sent: a value it does not take (class 22), a rule of the
// table (class 23), or row-level security. A missing privilege or column is
// the login's or the schema's, and passes.
bool IsRecordRefusal(const pqxx::sql_error& error) {
    // For example 22P02 (text that is no uuid) and 23514 (a failed CHECK) count as refusals, while
    // 42703 (an unknown column) does not: the same record may pass once the schema has caught up.
    const std::string state = error.sqlstate();
    if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0) return true;
    return IsRowSecurityRefusal(error);
}

bool TableExists(pqxx::transaction_base& work, const char* name) {
    // to_regclass gives null for an unknown table where a plain SELECT from it would raise an
    // error and abort the transaction.
    return !work.exec_params1("SELECT to_regclass($1) IS NULL", std::string(name))[0].as<bool>();
}

}  // namespace

LineStore::LineStore(std::string conninfo, LineStoreOptions options)
    : ConnInfo(std::move(conninfo)), Options(options) {
    // Bad settings do not fail the constructor: the problem is kept, and Connect reports it each
    // time the store is used.
    Settings = PrepareConnection(ConnInfo, Options.ConnectTimeout, SettingsProblem);
    Where = Settings ? Settings->Description : "the line's database";
    // Without a pipe both ends are -1, and do_startconnect then polls the server's socket alone.
    // Non-blocking, so that Abort cannot hang on a full pipe while it holds SocketGuard.
    if (::pipe2(AbortPipe, O_CLOEXEC | O_NONBLOCK) != 0) AbortPipe[0] = AbortPipe[1] = -1;
    Watchdog = std::thread([this] { WatchForStalls(); });
}

LineStore::~LineStore() {
    {
        // Set under the lock, so that the watchdog cannot test Ending, miss the notification and
        // then sleep for good. It is joined before the connection and the pipe go.
        const std::lock_guard<std::mutex> lock(SocketGuard);
        Ending = true;
    }
    DeadlineChanged.notify_all();
    Watchdog.join();
    DropConnection();
    for (const int descriptor : AbortPipe)
        if (descriptor >= 0) ::close(descriptor);
}

void LineStore::WatchForStalls() {
    std::unique_lock<std::mutex> lock(SocketGuard);
    while (!Ending) {
        // Disarm clears the deadline without waking this thread. The thread then wakes at the old
        // time, finds no deadline and comes back here to wait for the next Arm.
        if (!Deadline) {
            DeadlineChanged.wait(lock);
            continue;
        }
        // Compared again after the wait, as the lock was released meanwhile. If a statement due at
        // second 10 ended and another was armed until 14, a wake-up at 10 must not cut the second
        // one off.
        const auto due = *Deadline;
        if (DeadlineChanged.wait_until(lock, due) == std::cv_status::timeout && Deadline &&
            *Deadline == due) {
            // Shutting the socket down wakes libpq's wait at once: the
            // statement fails as a lost connection, and is sent again later.
            Stalled = true;
            // Cleared so that one stall fires once; the next Arm sets a new deadline.
            Deadline.reset();
            if (Socket >= 0) ::shutdown(Socket, SHUT_RDWR);
        }
    }
}

void LineStore::Arm(std::chrono::seconds timeout) {
    {
        // Armed keeps the length of the wait for Failure's message, as Deadline is gone by the
        // time that message is written.
        const std::lock_guard<std::mutex> lock(SocketGuard);
        Armed = timeout;
        Deadline = std::chrono::steady_clock::now() + timeout;
    }
    DeadlineChanged.notify_all();
}

void LineStore::Disarm() {
    const std::lock_guard<std::mutex> lock(SocketGuard);
    Deadline.reset();
}

void LineStore::Abort() {
    const std::lock_guard<std::mutex> lock(SocketGuard);
    // Lasting: nothing below clears this flag, so Connect refuses from here on. Shutting the
    // socket down also ends a statement that is waiting in another thread.
    Aborted = true;
    if (Socket >= 0) ::shutdown(Socket, SHUT_RDWR);
    // Stays readable: every later connection attempt ends at once too.
    if (AbortPipe[1] >= 0) (void)!::write(AbortPipe[1], "x", 1);
}

void LineStore::DropConnection() {
    // Under the lock: the descriptor must not be shut down once closed, as
    // its number may already belong to another file.
    const std::lock_guard<std::mutex> lock(SocketGuard);
    Socket = -1;
    Connection.reset();
    // A temporary table ends with its session, so the next connection has to make its own.
    BatchTableMade = false;
}

void LineStore::Disconnect() { DropConnection(); }

// Chooses the reason by what is known for certain. A stop or a stall shuts the socket, and libpq
// would then report merely a lost connection, so the flags come before its words. Other texts pass
// through WithoutSecrets first. It takes SocketGuard, so the caller must not hold it.
Outcome LineStore::Failure(const std::string& doing, const std::string& detail) {
    bool stalled = false;
    bool aborted = false;
    std::chrono::seconds waited{};
    {
        const std::lock_guard<std::mutex> lock(SocketGuard);
        stalled = Stalled;
        aborted = Aborted;
        waited = Armed;
    }
    std::string reason;
    if (aborted)
        reason = "stopped";
    else if (detail == "timeout expired")
        reason = "no answer within " + std::to_string(Settings->ConnectTimeout.count()) + " s";
    else if (stalled)
        reason = "the database did not answer for " + std::to_string(waited.count()) + " s";
    else
        reason = WithoutSecrets(detail, Settings ? Settings->Secrets : std::vector<std::string>{});
    return Outcome::Failure("cannot " + doing + " (" + Where + "): " + reason);
}

Outcome LineStore::Connect() {
    // An existing connection is taken as it is, without a test; Run has dropped it if its last use
    // failed.
    if (Connection) return Outcome::Success();
    if (!Settings) return Outcome::Failure("cannot connect to the line's database: " + SettingsProblem);
    {
        const std::lock_guard<std::mutex> lock(SocketGuard);
        if (Aborted)
            return Outcome::Failure("cannot connect to the line's database (" + Where + "): stopped");
        Stalled = false;
    }
    ConnectLimits limits;
    limits.AbortDescriptor = AbortPipe[0];
    if (Settings->ConnectTimeout.count() > 0)
        limits.Deadline = std::chrono::steady_clock::now() + Settings->ConnectTimeout;
    // Set before the connection is constructed, because do_startconnect reads it from within. The
    // guard object clears it on every way out, so no pointer to this function's local remains.
    CurrentLimits = &limits;
    struct ForgetLimits {
        ~ForgetLimits() { CurrentLimits = nullptr; }
    } forget;
    try {
        auto made = std::make_unique<StoreConnection>(Settings->ConnInfo);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // A reconnection behind our back would leave the watchdog holding a
        // stale descriptor; a new connection is made here, and only here.
        made->inhibit_reactivation(true);
#pragma GCC diagnostic pop
        // Abort may have come after the first check, while Socket was still -1 and there was
        // nothing to shut down. Checking again under the same lock that publishes the socket
        // closes that gap.
        const std::lock_guard<std::mutex> lock(SocketGuard);
        if (Aborted)
            return Outcome::Failure("cannot connect to the line's database (" + Where + "): stopped");
        Socket = made->sock();
        Connection = std::move(made);
    } catch (const std::exception& error) {
        return Failure("connect to the line's database", error.what());
    }
    return Outcome::Success();
}

// The deadline covers the whole of work, not each statement in it; a timeout of zero or less means
// Options.QueryTimeout. A failure of any kind that arrives as a std::exception costs the
// connection, so no half-done session state reaches the next call.
template <typename Work>
Outcome LineStore::Run(const std::string& doing, Work&& work, std::chrono::seconds timeout) {
    if (Outcome connected = Connect(); !connected) return connected;
    Arm(timeout.count() > 0 ? timeout : Options.QueryTimeout);
    try {
        work(*Connection);
        Disarm();
        return Outcome::Success();
    } catch (const std::exception& error) {
        Disarm();
        Outcome failed = Failure(doing, error.what());
        DropConnection();
        return failed;
    }
}

Outcome LineStore::Transact(const std::string& doing,
                            const std::function<void(pqxx::connection_base&)>& work) {
    // The work opens its own transaction and commits it: Run does neither, and a transaction left
    // uncommitted is rolled back.
    return Run(doing, work);
}

Outcome LineStore::SchemaVersion(int& version) {
    // Stays 0 for a database without the version table and for one whose table is still empty.
    version = 0;
    return Run("read the schema version", [&version](pqxx::connection_base& connection) {
        pqxx::read_transaction work(connection);
        if (!TableExists(work, "pellor_schema_version")) return;
        version = work.exec1("SELECT coalesce(max(version), 0) FROM pellor_schema_version")[0].as<int>();
    });
}

Outcome LineStore::Migrate(int& applied) {
    // Counts what this call itself committed, and holds even when a later step fails. From version
    // 5, migrations 1 to 5 are skipped and 6 and 7 run, which gives 2; if 7 fails it gives 1, and
    // 6 stays in place.
    applied = 0;
    Outcome made = Run("create the schema version table", [](pqxx::connection_base& connection) {
        pqxx::work work(connection);
        work.exec0(VersionTable);
        work.commit();
    });
    if (!made) return made;
    for (const Migration& migration : LineMigrations()) {
        bool ran = false;
        Outcome step = Run(
            "apply migration " + std::to_string(migration.Version) + " (" + migration.Description + ")",
            [&migration, &ran](pqxx::connection_base& connection) {
                pqxx::work work(connection);
                // Two programs migrating at once take turns here.
                work.exec0("LOCK TABLE pellor_schema_version IN EXCLUSIVE MODE");
                // Asked after the lock is held: a program that had to wait for another one's
                // migration now sees its number and skips the step. The early return leaves the
                // transaction uncommitted, which also releases the lock.
                if (!work.exec_params("SELECT 1 FROM pellor_schema_version WHERE version = $1",
                                      migration.Version)
                         .empty())
                    return;
                // Sent without parameters, because a migration is many statements and PostgreSQL
                // takes a single one in a parameterised query. The number goes in with the same
                // commit, so layout and number cannot part.
                work.exec0(migration.Sql);
                work.exec_params0(
                    "INSERT INTO pellor_schema_version (version, description) "
                    "VALUES ($1, $2)",
                    migration.Version, std::string(migration.Description));
                work.commit();
                ran = true;
            },
            Options.MigrationTimeout);
        if (!step) return step;
        if (ran) ++applied;
    }
    return Outcome::Success();
}

// All or nothing: one record that fails keeps the whole batch out. refused tells the caller that
// sending the same records again will not help; a failure with refused still false, such as a lost
// connection, may pass later.
Outcome LineStore::InsertBatch(const std::vector<AttemptRecord>& records, uint64_t* added, bool* refused) {
    if (added) *added = 0;
    if (refused) *refused = false;
    std::vector<std::string> lines;
    lines.reserve(records.size());
    for (const AttemptRecord& record : records) {
        std::optional<std::string> problem = RecordProblem(record);
        // The table's result column has no value for a running attempt, so such a record is turned
        // down before a connection is made.
        if (!problem && record.Result == AttemptResult::Running) problem = "it is still running";
        if (problem) {
            if (refused) *refused = true;
            return Outcome::Failure("cannot store attempt " + record.AttemptId + ": " + *problem);
        }
        lines.push_back(CopyLine(record));
    }
    if (records.empty()) return Outcome::Success();
    // No count in the words: a lasting fault reads the same however the backlog grows.
    return Run("store a batch of attempts",
               [this, &lines, added, refused](pqxx::connection_base& connection) {
                   try {
                       Insert(connection, lines, added);
                   } catch (const pqxx::sql_error& error) {
                       // Noted here, while the SQLSTATE is still at hand; Run sees just the
                       // exception's words. A broken connection is not an sql_error and leaves
                       // refused false.
                       if (refused) *refused = IsRecordRefusal(error);
                       if (IsRowSecurityRefusal(error))
                           throw std::runtime_error(
                               "a station's login may add only the records of the station it is named after, "
                               "and this record names another station (row-level security)");
                       throw;
                   }
               });
}

void LineStore::Insert(pqxx::connection_base& connection, const std::vector<std::string>& lines,
                       uint64_t* added) {
    pqxx::work work(connection);
    // Made once a connection: it lasts as long as the connection, and is
    // emptied in the same transaction that fills it. The lines are UTF-8.
    if (!BatchTableMade) {
        work.exec0("SET client_encoding TO 'UTF8'");
        work.exec0(CreateBatchTableSql);
    }
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // The one writer of libpqxx 6 that takes lines already in COPY's
        // form; its own escaping, which is unsafe in some encodings, is
        // not used.
        pqxx::tablewriter copy(work, BatchTable, AttemptColumns().begin(), AttemptColumns().end());
#pragma GCC diagnostic pop
        for (const std::string& line : lines) copy.write_raw_line(line);
        // Ends the COPY, so that its errors surface here as exceptions and the connection is free
        // for the next statement.
        copy.complete();
    }
    const pqxx::result result = work.exec0(InsertFromBatchSql());
    // Empties the table for the next batch; left in place, these rows would be offered to attempts
    // again each time.
    work.exec0(std::string("TRUNCATE ") + BatchTable);
    work.commit();
    // Set after the commit, as a rollback would take the new table and the encoding setting away
    // with it.
    BatchTableMade = true;
    // Counts the rows that were new: of 50 sent with 20 already stored, 30.
    if (added) *added = static_cast<uint64_t>(result.affected_rows());
}

Outcome LineStore::Summaries(UtcMoment dayStart, std::vector<StationSummary>& summaries) {
    summaries.clear();
    // The caller decides where the day begins; the queries below merely compare started_at with
    // that moment.
    const std::string since = UtcText(dayStart);
    return Run("read the line's figures", [&](pqxx::connection_base& connection) {
        pqxx::read_transaction work(connection);
        // DISTINCT ON keeps the first row of each station in the given order, hence its newest
        // attempt, with the id settling equal times. This query also decides which stations are
        // listed, including those with no attempt today.
        const pqxx::result last = work.exec(
            "SELECT DISTINCT ON (station) station, " + UtcTextSql("started_at") +
            ", result, unit_id, cause FROM attempts ORDER BY station, started_at DESC, attempt_id DESC");
        for (const pqxx::row& row : last) {
            StationSummary summary;
            summary.Station = row[0].as<std::string>();
            summary.LastStarted = UtcFromText(row[1].as<std::string>()).value_or(UtcMoment{});
            summary.LastResult = ResultFromKey(row[2].as<std::string>()).value_or(AttemptResult::Failed);
            if (!row[3].is_null()) summary.LastUnitId = row[3].as<std::string>();
            summary.LastCause = row[4].as<std::string>();
            summaries.push_back(std::move(summary));
        }
        // Null for a station that the first query did not return, for instance one whose first
        // attempt arrived between two queries; its figures are then passed over.
        auto find = [&summaries](const std::string& station) -> StationSummary* {
            for (StationSummary& summary : summaries)
                if (summary.Station == station) return &summary;
            return nullptr;
        };
        for (const pqxx::row& row : work.exec_params(
                 "SELECT station, count(*), count(*) FILTER (WHERE result IN ('failed', 'interrupted')) "
                 "FROM attempts WHERE started_at >= $1::timestamptz GROUP BY station",
                 since)) {
            // A stopped attempt counts as an attempt but not as a failure.
            if (StationSummary* summary = find(row[0].as<std::string>())) {
                summary->AttemptsToday = row[1].as<uint64_t>();
                summary->FailuresToday = row[2].as<uint64_t>();
            }
        }
        // A unit's first attempt of the day, wherever it was made; attempts
        // without a unit id count as units of their own.
        for (const pqxx::row& row : work.exec_params(
                 "SELECT station, count(*), count(*) FILTER (WHERE result = 'succeeded') FROM ("
                 "  SELECT DISTINCT ON (coalesce(unit_id, attempt_id::text)) station, result FROM attempts"
                 "  WHERE started_at >= $1::timestamptz"
                 "  ORDER BY coalesce(unit_id, attempt_id::text), started_at, attempt_id) AS firsts "
                 "GROUP BY station",
                 since)) {
            // A unit that fails first at station A and later succeeds at B adds one first attempt
            // and no pass to A, and nothing to B.
            if (StationSummary* summary = find(row[0].as<std::string>())) {
                summary->FirstAttemptsToday = row[1].as<uint64_t>();
                summary->FirstPassToday = row[2].as<uint64_t>();
            }
        }
        // Grouping comes before DISTINCT ON, so the row kept for a station is its most frequent
        // cause; equal counts go to the cause that sorts first. A station without failures today
        // gets no row and keeps no common cause.
        for (const pqxx::row& row :
             work.exec_params("SELECT DISTINCT ON (station) station, cause FROM attempts "
                              "WHERE started_at >= $1::timestamptz AND result IN ('failed', 'interrupted') "
                              "GROUP BY station, cause ORDER BY station, count(*) DESC, cause",
                              since)) {
            if (StationSummary* summary = find(row[0].as<std::string>()))
                summary->CommonCauseToday = row[1].as<std::string>();
        }
    });
}

Outcome LineStore::Fetch(const std::string& attemptId, std::optional<AttemptRecord>& record) {
    record.reset();
    std::string text;
    Outcome read = Run("read attempt " + attemptId, [&](pqxx::connection_base& connection) {
        pqxx::read_transaction work(connection);
        const pqxx::result found = work.exec_params(
            "SELECT " + AttemptJsonSql("a") + " FROM attempts a WHERE attempt_id = $1::uuid", attemptId);
        if (!found.empty()) text = found[0][0].as<std::string>();
    });
    // An unknown id is a success with record left empty. The text is parsed outside Run, so a
    // record that cannot be read back does not cost the connection.
    if (!read || text.empty()) return read;
    record = AttemptFromJsonText(text);
    if (!record) return Outcome::Failure("attempt " + attemptId + " in " + Where + " cannot be read back");
    return Outcome::Success();
}

}  // namespace pellor::records
