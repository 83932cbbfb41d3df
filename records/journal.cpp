/*
 * Keeps attempts in a SQLite file, where they outlast a power cut and wait to be marked uploaded.
 * Open brings the layout up to date, takes a session lock and marks the running attempts of dead
 * sessions interrupted. Begin inserts a running row, and Finish replaces it with the ended one.
 * Backlog lists ended rows, MarkUploaded or SetAside takes them out of that list, and Prune
 * deletes uploaded ones. Guard serialises use of the connection, which is opened without SQLite's
 * own mutex.
 */
#include "journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "attempt_id.h"

namespace pellor::records {
namespace {

// The record's columns, in the order Bind and ReadRow use.
constexpr const char* RecordColumns =
    "attempt_id, station, operator, product, port, device, by_id, usb_identity, unit_id, image_name, "
    "image_size, image_sha256, release, version_before, version_after, started_us, ended_us, result, cause, "
    "cause_text, bytes_acknowledged, resends, f_replies, line_efficiency, release_from_cache";
// The session is bound after the 25 record columns and is no part of AttemptRecord. A new column
// has to go into RecordColumns, Bind, ReadRow, both INSERT statements and these two numbers
// together, or values land in the wrong columns.
constexpr int SessionParameter = 26;
// The number of names in RecordColumns. Result columns count from 0, so column 25 is the first one
// after the record, where Select reads its extra text.
constexpr int RecordColumnCount = 25;

// The journal's layout, numbered in user_version; a later layout adds a step.
constexpr const char* SchemaVersion1 = R"sql(
CREATE TABLE attempts (
    attempt_id TEXT PRIMARY KEY NOT NULL,
    station TEXT NOT NULL,
    operator TEXT,
    product TEXT NOT NULL,
    port TEXT NOT NULL,
    device TEXT NOT NULL,
    by_id TEXT NOT NULL,
    usb_identity TEXT NOT NULL,
    unit_id TEXT,
    image_name TEXT NOT NULL,
    image_size INTEGER NOT NULL,
    image_sha256 TEXT NOT NULL,
    release TEXT,
    version_before INTEGER,
    version_after INTEGER,
    started_us INTEGER NOT NULL,
    ended_us INTEGER,
    result TEXT NOT NULL,
    cause TEXT NOT NULL,
    cause_text TEXT NOT NULL,
    bytes_acknowledged INTEGER NOT NULL,
    resends INTEGER NOT NULL,
    f_replies INTEGER NOT NULL,
    line_efficiency REAL,
    session TEXT NOT NULL,
    uploaded_us INTEGER
);
CREATE INDEX attempts_backlog ON attempts (started_us, attempt_id)
    WHERE uploaded_us IS NULL AND result <> 'running';
CREATE INDEX attempts_running ON attempts (session) WHERE result = 'running';
CREATE INDEX attempts_started ON attempts (started_us);
PRAGMA user_version = 1;
)sql";

// Rows from before this layout get 0, so ReadRow shows them as not flashed from the cache.
constexpr const char* SchemaVersion2 = R"sql(
ALTER TABLE attempts ADD COLUMN release_from_cache INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 2;
)sql";

// Why the line's store refused a record it will go on refusing: the record
// stays, set aside, and no longer holds up the ones after it.
constexpr const char* SchemaVersion3 = "ALTER TABLE attempts ADD COLUMN set_aside TEXT";
// Kept apart from the ALTER so that the number can still be raised when set_aside is already there
// and the ALTER is skipped.
constexpr const char* SchemaVersion3Done = "PRAGMA user_version = 3";

// The last pruning, in one row; and the attempts a pruning may remove, by
// their end, so that a pruning with nothing due reads next to nothing.
constexpr const char* SchemaVersion4 = R"sql(
CREATE TABLE IF NOT EXISTS prunings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    pruned_us INTEGER NOT NULL,
    attempts INTEGER NOT NULL,
    ended_before_us INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS attempts_prunable ON attempts (ended_us)
    WHERE uploaded_us IS NOT NULL;
PRAGMA user_version = 4;
)sql";

// Goes up with each step added to BringSchemaUp. SetUp refuses a journal with a higher number.
constexpr int64_t LatestLayout = 4;
// The oldest layout a reader still reads: what later layouts add, it does without.
constexpr int64_t OldestReadableLayout = 2;

// Moments are stored as whole microseconds since 1970 in UTC, so SQL can compare and sort them as
// plain integers.
int64_t Microseconds(UtcMoment moment) { return moment.time_since_epoch().count(); }
UtcMoment MomentOf(int64_t microseconds) { return UtcMoment(std::chrono::microseconds(microseconds)); }

// Finalizes the statement however the call leaves.
class Statement {
public:
    // A failed prepare is kept in Status and not thrown, so callers ask Prepared before they bind
    // or step.
    Statement(sqlite3* database, const std::string& sql) {
        Status = sqlite3_prepare_v2(database, sql.c_str(), static_cast<int>(sql.size()), &Handle, nullptr);
    }
    // sqlite3_finalize does nothing on null, so a statement that could not be prepared needs no
    // special case.
    ~Statement() { sqlite3_finalize(Handle); }
    // A copy would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepared() const { return Status == SQLITE_OK; }
    sqlite3_stmt* operator*() const { return Handle; }

    // Parameters count from 1, result columns from 0. SQLITE_TRANSIENT makes SQLite take its own
    // copy, which Bind needs: the result's key is passed as a temporary string that is gone before
    // the step.
    void Text(int index, const std::string& value) {
        sqlite3_bind_text(Handle, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void Text(int index, const std::optional<std::string>& value) {
        if (value)
            Text(index, *value);
        else
            sqlite3_bind_null(Handle, index);
    }
    void Integer(int index, int64_t value) { sqlite3_bind_int64(Handle, index, value); }
    template <typename T>
    void Integer(int index, const std::optional<T>& value) {
        if (value)
            Integer(index, static_cast<int64_t>(*value));
        else
            sqlite3_bind_null(Handle, index);
    }

    std::string TextAt(int column) const {
        // The text has to be fetched before its length: sqlite3_column_text may convert the value,
        // and sqlite3_column_bytes then gives the size of the converted text. A null column reads
        // as an empty string; where the difference matters, OptionalTextAt is used.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Handle, column));
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(Handle, column)))
                    : std::string();
    }
    std::optional<std::string> OptionalTextAt(int column) const {
        if (sqlite3_column_type(Handle, column) == SQLITE_NULL) return std::nullopt;
        return TextAt(column);
    }
    int64_t IntegerAt(int column) const { return sqlite3_column_int64(Handle, column); }
    bool IsNull(int column) const { return sqlite3_column_type(Handle, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* Handle = nullptr;
    int Status = SQLITE_ERROR;
};

// Fills parameters 1 to 25 in the order of RecordColumns. The index counts up from call to call,
// so a line added, dropped or moved shifts the ones after it.
void Bind(Statement& statement, const AttemptRecord& record) {
    int i = 0;
    statement.Text(++i, record.AttemptId);
    statement.Text(++i, record.Station);
    statement.Text(++i, record.Operator);
    statement.Text(++i, record.Product);
    statement.Text(++i, record.Port);
    statement.Text(++i, record.Device);
    statement.Text(++i, record.ById);
    statement.Text(++i, record.UsbIdentity);
    statement.Text(++i, record.UnitId);
    statement.Text(++i, record.ImageName);
    // SQLite's integers are signed 64-bit. The cast back in ReadRow restores the same value, even
    // for one above the signed range.
    statement.Integer(++i, static_cast<int64_t>(record.ImageSize));
    statement.Text(++i, record.ImageSha256);
    statement.Text(++i, record.Release);
    statement.Integer(++i, record.VersionBefore);
    statement.Integer(++i, record.VersionAfter);
    statement.Integer(++i, Microseconds(record.Started));
    if (record.Ended)
        statement.Integer(++i, Microseconds(*record.Ended));
    else
        sqlite3_bind_null(*statement, ++i);
    statement.Text(++i, std::string(ResultKey(record.Result)));
    statement.Text(++i, record.Cause);
    statement.Text(++i, record.CauseText);
    statement.Integer(++i, static_cast<int64_t>(record.BytesAcknowledged));
    statement.Integer(++i, static_cast<int64_t>(record.Resends));
    statement.Integer(++i, static_cast<int64_t>(record.FReplies));
    if (record.LineEfficiency)
        sqlite3_bind_double(*statement, ++i, *record.LineEfficiency);
    else
        sqlite3_bind_null(*statement, ++i);
    statement.Integer(++i, record.ReleaseFromCache ? 1 : 0);
}

// Reads columns 0 to 24, so a SELECT whose rows come here must begin with RecordColumns.
AttemptRecord ReadRow(const Statement& row) {
    AttemptRecord record;
    int i = 0;
    auto optionalVersion = [&row](int column) -> std::optional<uint32_t> {
        if (row.IsNull(column)) return std::nullopt;
        return static_cast<uint32_t>(row.IntegerAt(column));
    };
    record.AttemptId = row.TextAt(i++);
    record.Station = row.TextAt(i++);
    record.Operator = row.OptionalTextAt(i++);
    record.Product = row.TextAt(i++);
    record.Port = row.TextAt(i++);
    record.Device = row.TextAt(i++);
    record.ById = row.TextAt(i++);
    record.UsbIdentity = row.TextAt(i++);
    record.UnitId = row.OptionalTextAt(i++);
    record.ImageName = row.TextAt(i++);
    record.ImageSize = static_cast<uint64_t>(row.IntegerAt(i++));
    record.ImageSha256 = row.TextAt(i++);
    record.Release = row.OptionalTextAt(i++);
    record.VersionBefore = optionalVersion(i++);
    record.VersionAfter = optionalVersion(i++);
    record.Started = MomentOf(row.IntegerAt(i++));
    // The index moves on once below, null or not. An i++ inside the branch would be skipped for a
    // null and shift the columns after it.
    if (!row.IsNull(i)) record.Ended = MomentOf(row.IntegerAt(i));
    ++i;
    // An unknown word reads as Interrupted, an ended state, so such a row is not taken for an
    // attempt still running.
    record.Result = ResultFromKey(row.TextAt(i++)).value_or(AttemptResult::Interrupted);
    record.Cause = row.TextAt(i++);
    record.CauseText = row.TextAt(i++);
    record.BytesAcknowledged = static_cast<uint64_t>(row.IntegerAt(i++));
    record.Resends = static_cast<uint64_t>(row.IntegerAt(i++));
    record.FReplies = static_cast<uint64_t>(row.IntegerAt(i++));
    if (!row.IsNull(i)) record.LineEfficiency = sqlite3_column_double(*row, i);
    ++i;
    record.ReleaseFromCache = row.IntegerAt(i) != 0;
    return record;
}

// Why the journal or its folder cannot be written, or nothing.
std::string WriteProblem(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    for (const std::string& place : {path, folder}) {
        // ENOENT is passed over: a journal that does not exist yet is no problem as long as its
        // folder can be written. The folder counts for an existing journal too, since SQLite
        // creates its WAL files beside it.
        if (::access(place.c_str(), W_OK) == 0 || errno == ENOENT) continue;
        if (errno == EROFS) return "the file system is read-only";
        return "cannot write " + place + ": " + std::error_code(errno, std::generic_category()).message();
    }
    return {};
}

// A column a later layout adds may be there already: a journal a later
// Pellor wrote, then set back by hand.
bool HasColumn(sqlite3* database, const std::string& column) {
    Statement columns(database, "SELECT 1 FROM pragma_table_info('attempts') WHERE name = ?1");
    // A query that cannot be prepared counts as a missing column; the ALTER is then tried and
    // shows its own error.
    if (!columns.Prepared()) return false;
    columns.Text(1, column);
    return sqlite3_step(*columns) == SQLITE_ROW;
}

// Device and inode name the file itself and not its path, so a file put in its place under the
// same name can be told apart.
std::optional<std::pair<uint64_t, uint64_t>> IdentityOf(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>(facts.st_dev, facts.st_ino);
}

// HOME has to be absolute as well. An empty result passes through DefaultPath to Open, which
// answers with its "no place for the journal" message.
std::string HomeStatePath() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.local/state";
}

}  // namespace

Journal::~Journal() { Close(); }

// With HOME=/home/line and XDG_STATE_HOME not set, this gives
// /home/line/.local/state/pellor/journal.sqlite3.
std::string Journal::DefaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Relative values are to be ignored, as the base directory rules say.
    const std::string folder = state && state[0] == '/' ? std::string(state) : HomeStatePath();
    if (folder.empty()) return {};
    return folder + "/pellor/journal.sqlite3";
}

// Words the connection's last error, so it has to be called before another SQLite call, such as a
// ROLLBACK, replaces that error.
Outcome Journal::Failure(const std::string& doing) {
    int code = Database ? sqlite3_extended_errcode(Database) : SQLITE_CANTOPEN;
    const std::string detail = Database ? sqlite3_errmsg(Database) : "out of memory";
    // The system's errno says more than SQLite's code, but only after a
    // failed file operation; otherwise it may be left over from another.
    const int primary = code & 0xff;
    // An extended code carries its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and
    // 778 & 0xff is 10, which is SQLITE_IOERR.
    const bool fileFault = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL ||
                           primary == SQLITE_READONLY;
    const int systemError = Database && fileFault ? sqlite3_system_errno(Database) : 0;
    std::string reason;
    // A full disk or a used-up quota can show as a general I/O error in SQLite. Changing the code
    // here lets the switch below give the plainer reason.
    if (systemError == ENOSPC || systemError == EDQUOT)
        code = SQLITE_FULL;
    else if (systemError == EROFS)
        code = SQLITE_READONLY;
    switch (code & 0xff) {
        case SQLITE_FULL:
            reason = "the disk is full";
            break;
        case SQLITE_READONLY:
            reason = "the journal is read-only";
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            reason = "another program held the journal locked for more than " +
                     std::to_string(Options.BusyTimeout.count()) + " ms";
            break;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            reason = "the file cannot be opened or created there";
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            reason = "the file is not a journal or is damaged";
            break;
        default:
            reason = "SQLite error " + std::to_string(code);
            break;
    }
    std::string text = "cannot " + doing + " (journal " + FilePath + "): " + reason + " (" + detail;
    if (systemError != 0) text += ", " + std::error_code(systemError, std::generic_category()).message();
    return Outcome::Failure(text + ")");
}

Outcome Journal::Execute(const char* sql, const std::string& doing) {
    if (sqlite3_exec(Database, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Failure(doing);
    return Outcome::Success();
}

// Works in a fixed order: folder, file, layout, session lock, then the attempts of dead sessions.
// A failure on the way closes the connection again, so the journal is left closed and Open can be
// called once more.
Outcome Journal::Open(const std::string& path, JournalOptions options) {
    // Close takes Guard itself, so it has to run before the lock below; the other way round the
    // thread would wait for itself.
    Close();
    const std::lock_guard<std::mutex> lock(Guard);
    Options = options;
    FilePath = path;
    Interrupted = 0;
    if (path.empty())
        return Outcome::Failure("no place for the journal: neither XDG_STATE_HOME nor HOME is set");

    if (!options.ReadOnly) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::exists(folder, error)) {
            std::filesystem::create_directories(folder, error);
            if (error)
                return Outcome::Failure("cannot create the journal's folder " + folder.string() + ": " +
                                        error.message());
            // Applies to a folder made just now; one that was there keeps its rights. The error is
            // not looked at, so a file system without such rights does not stop the opening.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        }
    }
    // Without the CREATE flag a reader fails on a missing file and does not leave an empty journal
    // behind.
    const int flags = (options.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path.c_str(), &Database, flags, nullptr);
    // Gives Failure the finer codes for its message, which is why codes are masked with 0xff
    // wherever they are compared with primary ones.
    sqlite3_extended_result_codes(Database, 1);
    auto fail = [this, &options](const std::string& doing) {
        // SQLite's own reason names the last file it tried (often the WAL
        // file, which does not exist yet); the folder or file says more.
        std::string unwritable;
        if (!options.ReadOnly) unwritable = WriteProblem(FilePath);
        Outcome failed =
            unwritable.empty()
                ? Failure(doing)
                : Outcome::Failure("cannot " + doing + " (journal " + FilePath + "): " + unwritable);
        // Closed only after the message is built, because Failure reads the error from this
        // handle. sqlite3_open_v2 usually leaves a handle even when it fails, and that one has to
        // be closed too.
        sqlite3_close_v2(Database);
        Database = nullptr;
        return failed;
    };
    if (opened != SQLITE_OK) return fail("open the journal");
    sqlite3_busy_timeout(Database, static_cast<int>(options.BusyTimeout.count()));

    // Two programs opening a new journal at once meet SQLite locks that its
    // busy handler does not wait for (the switch to WAL, the first schema):
    // the whole set-up is tried again until the same wait has passed.
    const auto giveUp = std::chrono::steady_clock::now() + options.BusyTimeout;
    bool busy = false;
    Outcome ready = SetUp(busy);
    // Only a lock is worth another try; a different failure ends the loop at once. With a
    // BusyTimeout of 5000 ms no new try starts once 5 s have passed, but the first one above runs
    // even with a timeout of 0.
    while (!ready && busy && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = SetUp(busy);
    }
    if (!ready) {
        const std::string unwritable = options.ReadOnly ? std::string() : WriteProblem(FilePath);
        sqlite3_close_v2(Database);
        Database = nullptr;
        if (!unwritable.empty())
            return Outcome::Failure("cannot open the journal (journal " + FilePath + "): " + unwritable);
        return ready;
    }
    // A reader takes no session and marks nothing interrupted. Its Identity stays empty, so
    // Displaced has nothing to report for it.
    if (options.ReadOnly) return Outcome::Success();

    SessionId = NewAttemptId(UtcNow());
    // Has to be held before an attempt is written under this id: another program that opens the
    // journal marks running rows interrupted when their session's lock is not held.
    if (Outcome taken = Session.Take(path + ".sessions", SessionId); !taken) {
        sqlite3_close_v2(Database);
        Database = nullptr;
        return Outcome::Failure("cannot open the journal " + path + ": " + taken.Reason());
    }
    if (Outcome marked = InterruptDeadSessions(); !marked) {
        Session.Release();
        sqlite3_close_v2(Database);
        Database = nullptr;
        return marked;
    }
    // The file as it is at the end of the opening; Displaced later compares it with whatever is at
    // the path then.
    Identity = IdentityOf(FilePath);
    return Outcome::Success();
}

// Begin asks this first, so that a new attempt does not go into a file that is no longer at its
// path. Nothing is reported while the journal is closed or open only to read.
std::optional<std::string> Journal::Displaced() const {
    std::optional<std::pair<uint64_t, uint64_t>> opened;
    {
        const std::lock_guard<std::mutex> lock(Guard);
        if (!Database) return std::nullopt;
        opened = Identity;
    }
    if (!opened) return std::nullopt;
    const std::optional<std::pair<uint64_t, uint64_t>> now = IdentityOf(FilePath);
    // An empty now means that the path leads to no file, and it differs from opened as well; the
    // message below tells the two cases apart.
    if (now == opened) return std::nullopt;
    return "the journal " + FilePath + (now ? " was replaced by another file" : " was deleted") +
           " while this program had it open; what it holds stays in the file this program opened, and "
           "is still sent to the line's database; start the program again to record into a journal there";
}

// Overwrites what a database at path held. Guard is held throughout, so other calls on this
// journal wait until the copy is done.
Outcome Journal::CopyTo(const std::string& path) {
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "copy the journal to " + path;
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    sqlite3* copy = nullptr;
    int status = sqlite3_open_v2(path.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (status == SQLITE_OK) {
        // SQLite's backup reads through the connection and so takes in commits that are still in
        // the WAL; copying the main file alone would miss them.
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", Database, "main");
        // -1 copies all pages in one step, and the good result of that is SQLITE_DONE, turned into
        // SQLITE_OK below.
        status = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy);
        if (backup) sqlite3_backup_finish(backup);
        if (status == SQLITE_DONE) status = SQLITE_OK;
    }
    // Fetched before the close, because the message belongs to the handle.
    const std::string detail = copy ? sqlite3_errmsg(copy) : "out of memory";
    sqlite3_close_v2(copy);
    if (status != SQLITE_OK) return Outcome::Failure("cannot " + doing + ": " + detail);
    return Outcome::Success();
}

// Tells Open's loop whether a lock was the cause. The connection's last error must still be that
// of the failed call, so nothing may run on the connection in between.
Outcome Journal::Failed(Outcome failure, bool& busy) const {
    // The mask also catches the finer kinds: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is 5,
    // SQLITE_BUSY.
    const int code = sqlite3_errcode(Database) & 0xff;
    busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    return failure;
}

Outcome Journal::Failed(const std::string& doing, bool& busy) { return Failed(Failure(doing), busy); }

Outcome Journal::SetUp(bool& busy) {
    busy = false;
    if (!Options.ReadOnly) {
        // WAL lets readers (pellor-line, the uploader) go on while a unit
        // writes; FULL makes each commit survive a power cut.
        Statement mode(Database, "PRAGMA journal_mode=WAL");
        if (!mode.Prepared() || sqlite3_step(*mode) != SQLITE_ROW) return Failed("open the journal", busy);
        if (mode.TextAt(0) != "wal")
            return Outcome::Failure("cannot open the journal " + FilePath + ": WAL mode refused");
    }
    // This setting belongs to the connection and is not stored in the file, so it is made at each
    // opening.
    if (!Execute("PRAGMA synchronous=FULL", "open the journal")) return Failed("open the journal", busy);

    Statement version(Database, "PRAGMA user_version");
    if (!version.Prepared() || sqlite3_step(*version) != SQLITE_ROW) return Failed("read the journal", busy);
    const int64_t layout = version.IntegerAt(0);
    if (layout > LatestLayout) {
        return Outcome::Failure("cannot read the journal " + FilePath + ": a later Pellor wrote it (layout " +
                                std::to_string(layout) + ")");
    }
    // Remembered for a reader of an older journal: Counts and SetAsideAttempts leave out set_aside
    // below layout 3, and LastPruning leaves out its table below layout 4.
    Layout = layout;
    // A reader changes nothing, so layouts 2 and 3 are read as they are. Layout 1 is refused
    // below, as it lacks the release_from_cache column that RecordColumns names.
    if (Options.ReadOnly && layout >= OldestReadableLayout) return Outcome::Success();
    if (layout < LatestLayout) {
        if (Options.ReadOnly && layout == 0)
            return Outcome::Failure("cannot read the journal " + FilePath + ": it holds no attempts table");
        if (Options.ReadOnly)
            return Outcome::Failure(
                "cannot read the journal " + FilePath +
                ": an earlier Pellor wrote it; a station that opens it brings it up to date");
        if (Outcome made = BringSchemaUp(busy); !made) return made;
    }
    return Outcome::Success();
}

// Runs the steps the file still lacks, in order and in one transaction. Layout 2 skips the first
// two and gets steps 3 and 4; if one of them fails, the file is back at layout 2.
Outcome Journal::BringSchemaUp(bool& busy) {
    // IMMEDIATE: two programs creating or upgrading one journal must not both try.
    if (Outcome begun = Execute("BEGIN IMMEDIATE", "create the journal"); !begun) return Failed(begun, busy);
    bool written = false;
    {
        // Read again under the write lock, because another program may have upgraded the file
        // since SetUp looked. The layout is then 4, no step runs, and the COMMIT ends an empty
        // transaction.
        Statement version(Database, "PRAGMA user_version");
        if (version.Prepared() && sqlite3_step(*version) == SQLITE_ROW) {
            const int64_t layout = version.IntegerAt(0);
            written =
                (layout >= 1 ||
                 sqlite3_exec(Database, SchemaVersion1, nullptr, nullptr, nullptr) == SQLITE_OK) &&
                (layout >= 2 ||
                 sqlite3_exec(Database, SchemaVersion2, nullptr, nullptr, nullptr) == SQLITE_OK) &&
                (layout >= 3 ||
                 ((HasColumn(Database, "set_aside") ||
                   sqlite3_exec(Database, SchemaVersion3, nullptr, nullptr, nullptr) == SQLITE_OK) &&
                  sqlite3_exec(Database, SchemaVersion3Done, nullptr, nullptr, nullptr) == SQLITE_OK)) &&
                (layout >= 4 ||
                 sqlite3_exec(Database, SchemaVersion4, nullptr, nullptr, nullptr) == SQLITE_OK);
        }
    }
    if (written && sqlite3_exec(Database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        Layout = LatestLayout;
        return Outcome::Success();
    }
    // Read before the rollback, which has its own result.
    Outcome failed = Failed("create the journal", busy);
    sqlite3_exec(Database, "ROLLBACK", nullptr, nullptr, nullptr);
    return failed;
}

// Expects Guard to be held and this program's own session lock to be taken, as Open does.
Outcome Journal::InterruptDeadSessions() {
    // The sessions are collected first and the query is finalized with its block, so that no read
    // of the table is open while its rows are updated.
    std::vector<std::string> sessions;
    {
        Statement running(Database, "SELECT DISTINCT session FROM attempts WHERE result = 'running'");
        if (!running.Prepared()) return Failure("read the journal");
        int step;
        while ((step = sqlite3_step(*running)) == SQLITE_ROW) sessions.push_back(running.TextAt(0));
        // Any end of the loop but SQLITE_DONE is an error; a list cut short must not pass for a
        // complete one.
        if (step != SQLITE_DONE) return Failure("read the journal");
    }
    const std::string folder = FilePath + ".sessions";
    for (const std::string& session : sessions) {
        // A held lock means that the program which wrote these rows still runs, and so may its
        // attempts.
        if (session == SessionId || SessionLock::IsHeld(folder, session)) continue;
        // The end is the time of this opening, as the moment of the cut is not known. max keeps it
        // from falling before the start after the clock was set back: started at 12:05 and opened
        // at 12:00 gives 12:05, and RecordProblem would refuse an earlier end.
        Statement mark(
            Database,
            "UPDATE attempts SET result = 'interrupted', ended_us = max(started_us, ?1), cause = ?2, "
            "cause_text = ?3 WHERE result = 'running' AND session = ?4");
        if (!mark.Prepared()) return Failure("mark cut-short attempts interrupted");
        mark.Integer(1, Microseconds(UtcNow()));
        mark.Text(2, std::string(StationRestartedCause));
        mark.Text(3, std::string("the station stopped while the attempt ran (power cut or killed)"));
        mark.Text(4, session);
        if (sqlite3_step(*mark) != SQLITE_DONE) return Failure("mark cut-short attempts interrupted");
        // sqlite3_changes counts the rows of the latest UPDATE alone, so the sessions are added
        // up.
        Interrupted += static_cast<uint64_t>(sqlite3_changes(Database));
    }
    return Outcome::Success();
}

// Does nothing on a closed journal, so the destructor and Open can call it freely. The session
// lock goes last: once it is free, the next program to open the journal for writing marks what
// this session left running as interrupted.
void Journal::Close() {
    const std::lock_guard<std::mutex> lock(Guard);
    if (!Database) return;
    sqlite3_close_v2(Database);
    Database = nullptr;
    Identity.reset();
    Session.Release();
}

bool Journal::IsOpen() const {
    const std::lock_guard<std::mutex> lock(Guard);
    return Database != nullptr;
}

// The common part of Begin and Finish. Its sql has to take the record as parameters 1 to 25 and
// the session as 26. The record is checked first, so an unfit one is refused without touching the
// database.
Outcome Journal::Write(const std::string& sql, const AttemptRecord& record, const std::string& doing) {
    if (const std::optional<std::string> problem = RecordProblem(record))
        return Outcome::Failure("cannot " + doing + ": " + *problem);
    const std::lock_guard<std::mutex> lock(Guard);
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    Statement statement(Database, sql);
    if (!statement.Prepared()) return Failure(doing);
    Bind(statement, record);
    // The row belongs to the session that wrote it last: an attempt finished after the journal was
    // opened again carries the new session's id.
    statement.Text(SessionParameter, SessionId);
    if (sqlite3_step(*statement) != SQLITE_DONE) return Failure(doing);
    return Outcome::Success();
}

// A plain INSERT, so beginning the same attempt id twice fails on the primary key and the first
// row stays as it was.
Outcome Journal::Begin(const AttemptRecord& record) {
    if (record.Result != AttemptResult::Running)
        return Outcome::Failure("cannot record the attempt's start: it has already ended");
    // Finish makes no such check: an attempt already under way can still be ended in the file this
    // program has open.
    if (const std::optional<std::string> displaced = Displaced())
        return Outcome::Failure("cannot record the attempt's start: " + *displaced);
    return Write(
        "INSERT INTO attempts (" + std::string(RecordColumns) +
            ", session) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)",
        record, "record the attempt's start");
}

Outcome Journal::Finish(const AttemptRecord& record) {
    // Running rows are what InterruptDeadSessions looks for and Backlog leaves out, so a finished
    // row must carry another result. REPLACE writes a whole new row, and uploaded_us and
    // set_aside, which the statement does not name, go back to null; that is what puts the record
    // into the backlog again.
    if (record.Result == AttemptResult::Running)
        return Outcome::Failure("cannot record the attempt's end: it is still running");
    // REPLACE: the end lands even when the start could not be written, and a
    // record finished again is uploaded again (the store keeps the first).
    return Write(("INSERT OR REPLACE INTO attempts (" + std::string(RecordColumns) +
                  ", session) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                  "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)"),
                 record, "record the attempt's end");
}

// The common part of the calls that return records. Parameter numbers have fixed meanings: 1 is
// the limit, 2 the text, 3 and 4 the period, and a query may skip numbers, as Between does with 2.
// The sql must select RecordColumns first; extra, when given, receives the column right after
// them.
Outcome Journal::Select(const std::string& sql, int64_t limit, std::vector<AttemptRecord>& records,
                        const std::string& doing, const std::string* text,
                        std::optional<std::pair<UtcMoment, UtcMoment>> period,
                        std::vector<std::string>* extra) {
    records.clear();
    if (extra) extra->clear();
    const std::lock_guard<std::mutex> lock(Guard);
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    Statement statement(Database, sql);
    if (!statement.Prepared()) return Failure(doing);
    statement.Integer(1, limit);
    if (text) statement.Text(2, *text);
    if (period) {
        statement.Integer(3, Microseconds(period->first));
        statement.Integer(4, Microseconds(period->second));
    }
    int step;
    while ((step = sqlite3_step(*statement)) == SQLITE_ROW) {
        records.push_back(ReadRow(statement));
        if (extra) extra->push_back(statement.TextAt(RecordColumnCount));
    }
    // Records read before an error are thrown away, so that the caller does not take a part for
    // the whole.
    if (step != SQLITE_DONE) {
        records.clear();
        return Failure(doing);
    }
    return Outcome::Success();
}

// Oldest first, with the id to settle equal start times. Reading takes nothing out: the same rows
// come back until MarkUploaded or SetAside has dealt with them, so a batch whose upload failed is
// simply offered again.
Outcome Journal::Backlog(size_t limit, std::vector<AttemptRecord>& batch) {
    return Select(
        "SELECT " + std::string(RecordColumns) +
            " FROM attempts WHERE uploaded_us IS NULL AND result <> 'running' AND set_aside IS NULL "
            "ORDER BY started_us, attempt_id LIMIT ?1",
        static_cast<int64_t>(limit), batch, "read the journal's backlog");
}

// Running attempts are included here, unlike in Backlog, Between and Matching.
Outcome Journal::Latest(size_t limit, std::vector<AttemptRecord>& attempts) {
    return Select("SELECT " + std::string(RecordColumns) +
                      " FROM attempts ORDER BY started_us DESC, attempt_id DESC LIMIT ?1",
                  static_cast<int64_t>(limit), attempts, "read the journal");
}

// An unknown id is a success with an empty record; a failure means that the journal could not be
// read.
Outcome Journal::Find(const std::string& attemptId, std::optional<AttemptRecord>& record) {
    std::vector<AttemptRecord> found;
    Outcome read =
        Select("SELECT " + std::string(RecordColumns) + " FROM attempts WHERE attempt_id = ?2 LIMIT ?1", 1,
               found, "read the journal", &attemptId);
    record.reset();
    if (read && !found.empty()) record = std::move(found.front());
    return read;
}

// The period includes from and leaves out to, so two days in a row share no attempt: one started
// at midnight exactly belongs to the day that begins then. The -1 is SQLite's way to say no limit.
Outcome Journal::Between(UtcMoment from, UtcMoment to, std::vector<AttemptRecord>& attempts) {
    return Select("SELECT " + std::string(RecordColumns) +
                      " FROM attempts WHERE started_us >= ?3 AND started_us < ?4 AND result <> 'running' "
                      "ORDER BY started_us, attempt_id LIMIT ?1",
                  -1, attempts, "read the journal", nullptr, std::pair(from, to));
}

// The text has to equal one of the three columns in full, upper and lower case included; a part of
// a label finds nothing. The newest attempts come first, so a small limit keeps the latest.
Outcome Journal::Matching(const std::string& text, size_t limit, std::vector<AttemptRecord>& attempts) {
    return Select("SELECT " + std::string(RecordColumns) +
                      " FROM attempts WHERE (unit_id = ?2 OR by_id = ?2 OR usb_identity = ?2) "
                      "AND result <> 'running' ORDER BY started_us DESC, attempt_id DESC LIMIT ?1",
                  static_cast<int64_t>(limit), attempts, "read the journal", &text);
}

Outcome Journal::Releases(std::vector<ReleaseUse>& releases) {
    releases.clear();
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "read the journal's releases";
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    // Counts units and not attempts: a unit flashed three times with one release counts once,
    // while an attempt without a unit id counts by its own id. Attempts that did not succeed give
    // null in the CASE, which count skips, but their start still goes into max(started_us).
    Statement statement(
        Database,
        "SELECT release, product, "
        "count(DISTINCT CASE WHEN result = 'succeeded' THEN coalesce(unit_id, attempt_id) END), "
        "max(started_us) "
        "FROM attempts WHERE release IS NOT NULL GROUP BY release, product "
        "ORDER BY release, product");
    if (!statement.Prepared()) return Failure(doing);
    int step;
    while ((step = sqlite3_step(*statement)) == SQLITE_ROW)
        releases.push_back(ReleaseUse{statement.TextAt(0), statement.TextAt(1),
                                      static_cast<uint64_t>(statement.IntegerAt(2)),
                                      MomentOf(statement.IntegerAt(3))});
    if (step != SQLITE_DONE) {
        releases.clear();
        return Failure(doing);
    }
    return Outcome::Success();
}

// One transaction for the whole batch: after a failure none of it is marked, and Backlog offers it
// again. An id that is not in the journal, or whose attempt still runs, changes nothing and is no
// error.
Outcome Journal::MarkUploaded(const std::vector<std::string>& attemptIds) {
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "mark attempts uploaded";
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    if (Outcome begun = Execute("BEGIN IMMEDIATE", doing); !begun) return begun;
    Statement mark(Database,
                   "UPDATE attempts SET uploaded_us = ?1 WHERE attempt_id = ?2 AND result <> 'running'");
    bool written = mark.Prepared();
    const int64_t now = Microseconds(UtcNow());
    for (size_t i = 0; written && i < attemptIds.size(); ++i) {
        // A statement that has been stepped takes no new values until it is reset, so the reset
        // comes before the binding. On the first round it has no effect.
        sqlite3_reset(*mark);
        mark.Integer(1, now);
        mark.Text(2, attemptIds[i]);
        written = sqlite3_step(*mark) == SQLITE_DONE;
    }
    if (!written || sqlite3_exec(Database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Outcome failed = Failure(doing);
        sqlite3_exec(Database, "ROLLBACK", nullptr, nullptr, nullptr);
        return failed;
    }
    return Outcome::Success();
}

// Of five attempts, one running, two uploaded, one waiting and one set aside, this gives Running
// 1, Uploaded 2, Backlog 1 and SetAside 1.
Outcome Journal::Counts(JournalCounts& counts) {
    counts = {};
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "count the journal's attempts";
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    // A journal of an earlier layout has none set aside.
    const std::string waiting = Layout >= 3
                                    ? "result <> 'running' AND uploaded_us IS NULL AND set_aside IS NULL"
                                    : "result <> 'running' AND uploaded_us IS NULL";
    const std::string setAside =
        Layout >= 3 ? "coalesce(sum(set_aside IS NOT NULL AND uploaded_us IS NULL), 0)" : "0";
    // A comparison is 0 or 1 in SQLite, so sum counts the rows where it holds, all in one pass
    // over the table. Over no rows sum gives null, which coalesce turns into 0 for an empty
    // journal.
    Statement statement(Database, "SELECT coalesce(sum(result = 'running'), 0), coalesce(sum(" + waiting +
                                      "), 0), coalesce(sum(uploaded_us IS NOT NULL), 0), min(CASE WHEN " +
                                      waiting + " THEN started_us END), " + setAside + " FROM attempts");
    if (!statement.Prepared() || sqlite3_step(*statement) != SQLITE_ROW) return Failure(doing);
    counts.Running = static_cast<uint64_t>(statement.IntegerAt(0));
    counts.Backlog = static_cast<uint64_t>(statement.IntegerAt(1));
    counts.Uploaded = static_cast<uint64_t>(statement.IntegerAt(2));
    // min gives null when nothing waits, and OldestBacklog then stays empty.
    if (!statement.IsNull(3)) counts.OldestBacklog = MomentOf(statement.IntegerAt(3));
    counts.SetAside = static_cast<uint64_t>(statement.IntegerAt(4));
    return Outcome::Success();
}

// What takes the attempt out of Backlog is that set_aside is no longer null; the text in it is for
// SetAsideAttempts to show. An id that is unknown, still running or already uploaded changes
// nothing, and the call still succeeds.
Outcome Journal::SetAside(const std::string& attemptId, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "set attempt " + attemptId + " aside";
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    Statement mark(Database,
                   "UPDATE attempts SET set_aside = ?1 WHERE attempt_id = ?2 AND result <> 'running' "
                   "AND uploaded_us IS NULL");
    if (!mark.Prepared()) return Failure(doing);
    // Stored as a record's texts are: a reason that is not UTF-8 is told as such.
    mark.Text(1, reason.empty() ? std::string("refused") : reason);
    mark.Text(2, attemptId);
    if (sqlite3_step(*mark) != SQLITE_DONE) return Failure(doing);
    return Outcome::Success();
}

// Lists what SetAside put away and was not uploaded since, newest first, each with its reason.
Outcome Journal::SetAsideAttempts(size_t limit, std::vector<SetAsideAttempt>& attempts) {
    attempts.clear();
    std::vector<AttemptRecord> records;
    {
        // Guard is held for this look alone, because Select locks it again. Below layout 3 there
        // is no set_aside column, so the answer is an empty list; a closed journal goes on to
        // Select, which reports it.
        const std::lock_guard<std::mutex> lock(Guard);
        if (Database && Layout < 3) return Outcome::Success();
    }
    std::vector<std::string> reasons;
    Outcome read = Select("SELECT " + std::string(RecordColumns) +
                              ", set_aside FROM attempts WHERE set_aside IS NOT NULL AND uploaded_us IS NULL "
                              "ORDER BY started_us DESC, attempt_id DESC LIMIT ?1",
                          static_cast<int64_t>(limit), records, "read the journal's set-aside attempts",
                          nullptr, std::nullopt, &reasons);
    if (!read) return read;
    // Select adds to both lists once a row, so the same index stands for the same attempt in each.
    for (size_t i = 0; i < records.size(); ++i)
        attempts.push_back(SetAsideAttempt{std::move(records[i]), std::move(reasons[i])});
    return Outcome::Success();
}

// The bound is exclusive: an attempt that ended exactly at endedBefore stays. removed is 0 after
// any failure, as the rollback brings the rows back.
Outcome Journal::Prune(UtcMoment endedBefore, uint64_t& removed) {
    removed = 0;
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "prune the journal";
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    if (Options.ReadOnly) return Outcome::Failure("cannot " + doing + ": it is open only to read");
    // One transaction: a power cut leaves the attempts and the note of their
    // pruning both as they were, or both done.
    if (Outcome begun = Execute("BEGIN IMMEDIATE", doing); !begun) return begun;
    bool written = false;
    {
        // Only what the line's store has: never one waiting, set aside or running.
        Statement prune(Database,
                        "DELETE FROM attempts WHERE uploaded_us IS NOT NULL AND set_aside IS NULL "
                        "AND result <> 'running' AND ended_us < ?1");
        if (prune.Prepared()) {
            prune.Integer(1, Microseconds(endedBefore));
            written = sqlite3_step(*prune) == SQLITE_DONE;
            // Read before the note is written, since that INSERT would replace the count with its
            // own.
            removed = static_cast<uint64_t>(sqlite3_changes(Database));
        }
    }
    // A pruning that removed nothing leaves no note, so LastPruning goes on telling of the last
    // one that did. The fixed id 1 makes a new note replace the old.
    if (written && removed > 0) {
        Statement note(Database,
                       "INSERT OR REPLACE INTO prunings (id, pruned_us, attempts, ended_before_us) "
                       "VALUES (1, ?1, ?2, ?3)");
        written = note.Prepared();
        if (written) {
            note.Integer(1, Microseconds(UtcNow()));
            note.Integer(2, static_cast<int64_t>(removed));
            note.Integer(3, Microseconds(endedBefore));
            written = sqlite3_step(*note) == SQLITE_DONE;
        }
    }
    if (!written || sqlite3_exec(Database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        removed = 0;
        Outcome failed = Failure(doing);
        sqlite3_exec(Database, "ROLLBACK", nullptr, nullptr, nullptr);
        return failed;
    }
    // Comes after the COMMIT because VACUUM cannot run inside a transaction. The pruning is
    // already done by then, so a failure to shrink the file does not count against it.
    if (removed > 0) GiveSpaceBack();
    return Outcome::Success();
}

void Journal::GiveSpaceBack() {
    // A daily pruning frees about what a day adds, and new attempts fill
    // those pages again: the file keeps its size. Only a large share free
    // (the first pruning of an old journal, fewer days kept) is worth
    // rewriting the file for. VACUUM rather than incremental vacuum: that
    // needs auto_vacuum, which an existing file gets only through a VACUUM
    // anyway, and costs every write a little for ever.
    {
        // Finished before the VACUUM, which refuses to run beside a statement.
        Statement pages(Database,
                        "SELECT freelist_count, page_count FROM pragma_freelist_count, pragma_page_count");
        if (!pages.Prepared() || sqlite3_step(*pages) != SQLITE_ROW) return;
        // Goes on when at least a quarter of the pages are free: 300 of 1000 give 1200 against
        // 1000, while 200 give 800 and the file is left as it is.
        if (pages.IntegerAt(0) * 4 < pages.IntegerAt(1)) return;
    }
    // Another program writing makes it fail: the pages are then reused by
    // later attempts, and the next pruning tries again.
    if (sqlite3_exec(Database, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    // The rewritten file goes through the WAL: only the checkpoint shrinks it.
    sqlite3_exec(Database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

// Success with last empty means that no pruning has removed anything yet, or that the journal's
// layout has no table for it.
Outcome Journal::LastPruning(std::optional<Pruning>& last) {
    last.reset();
    const std::lock_guard<std::mutex> lock(Guard);
    const std::string doing = "read the journal's last pruning";
    if (!Database) return Outcome::Failure("cannot " + doing + ": the journal is not open");
    // An earlier layout was never pruned.
    if (Layout < 4) return Outcome::Success();
    Statement row(Database, "SELECT pruned_us, attempts, ended_before_us FROM prunings WHERE id = 1");
    if (!row.Prepared()) return Failure(doing);
    // The table holds one row at most, so a single step is enough: a row is the note, SQLITE_DONE
    // means there is none, and anything else is an error.
    const int step = sqlite3_step(*row);
    if (step == SQLITE_ROW)
        last = Pruning{MomentOf(row.IntegerAt(0)), static_cast<uint64_t>(row.IntegerAt(1)),
                       MomentOf(row.IntegerAt(2))};
    else if (step != SQLITE_DONE)
        return Failure(doing);
    return Outcome::Success();
}

}  // namespace pellor::records
