// The station's journal: every attempt, in a SQLite file on the station,
// written before the unit's first frame and again when it ends, so nothing
// is lost to a power cut or a database out of reach. pellor-flash and the
// window record into it; the uploader drains it into the line's database;
// pellor-line reads it offline. One journal may be open in several threads
// and in several programs at once.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attempt_record.h"
#include "outcome.h"
#include "session_lock.h"

namespace pellor::records {

struct JournalOptions {
    // How long a write waits for another program's write before it fails.
    std::chrono::milliseconds BusyTimeout{3000};
    // Only reads: no session, no attempts marked interrupted.
    bool ReadOnly = false;
};

struct JournalCounts {
    uint64_t Running = 0;
    uint64_t Backlog = 0;   // ended, not yet uploaded, not set aside
    uint64_t SetAside = 0;  // refused by the line's store: kept, no longer sent
    uint64_t Uploaded = 0;
    std::optional<UtcMoment> OldestBacklog;  // when the oldest waiting attempt began
};

// Why an attempt is marked interrupted at the next start.
inline constexpr const char* StationRestartedCause = "station_restarted";

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // $XDG_STATE_HOME/pellor/journal.sqlite3, or ~/.local/state/pellor/... when
    // XDG_STATE_HOME is unset or not absolute; empty when neither is known.
    static std::string DefaultPath();

    // Opens or creates the journal (and its folder). Attempts that an ended
    // program left running become interrupted.
    Outcome Open(const std::string& path, JournalOptions options = {});
    void Close();
    bool IsOpen() const;
    const std::string& Path() const { return FilePath; }
    // Why the file at Path is no longer the one this journal opened (it was
    // deleted, or another put in its place), or nothing. Begin then fails:
    // a record must not go where nobody will look for it.
    std::optional<std::string> Displaced() const;
    // A copy of the open journal, whole, at path: for a journal displaced
    // while records in it still wait.
    Outcome CopyTo(const std::string& path);
    // How many attempts the last Open found cut short.
    uint64_t InterruptedAtOpen() const { return Interrupted; }

    // Before the first frame: the record as it starts (result running). A
    // failure means the unit must not start.
    Outcome Begin(const AttemptRecord& record);
    // When the attempt has ended: the whole final record. It may be called
    // again after a failure, and works without a Begin that did not land.
    Outcome Finish(const AttemptRecord& record);

    // Ended attempts not yet uploaded, oldest first, at most limit of them.
    Outcome Backlog(size_t limit, std::vector<AttemptRecord>& batch);
    // After the line's database has committed them.
    Outcome MarkUploaded(const std::vector<std::string>& attemptIds);
    // A record the line's store refuses, and will go on refusing: kept with
    // the reason, out of the backlog so that the records after it go on.
    // Finishing it again puts it back.
    Outcome SetAside(const std::string& attemptId, const std::string& reason);
    struct SetAsideAttempt {
        AttemptRecord Record;
        std::string Reason;
    };
    // Newest first, at most limit of them.
    Outcome SetAsideAttempts(size_t limit, std::vector<SetAsideAttempt>& attempts);
    Outcome Counts(JournalCounts& counts);
    // The latest attempts, newest first.
    Outcome Latest(size_t limit, std::vector<AttemptRecord>& attempts);
    // One attempt by id, uploaded or not.
    Outcome Find(const std::string& attemptId, std::optional<AttemptRecord>& record);
    // Ended attempts that started from from up to before to, oldest first.
    Outcome Between(UtcMoment from, UtcMoment to, std::vector<AttemptRecord>& attempts);
    // Ended attempts on a unit id, a /dev/serial/by-id name or an adapter's
    // identity, exactly as given; newest first, at most limit of them.
    Outcome Matching(const std::string& text, size_t limit, std::vector<AttemptRecord>& attempts);
    // Each release the attempts name, with how many units it succeeded on (a
    // unit is its unit id, or without one the attempt) and when the latest
    // attempt began; by release.
    struct ReleaseUse {
        std::string Release;
        std::string Product;
        uint64_t UnitsSucceeded = 0;
        UtcMoment LastStarted{};
    };
    Outcome Releases(std::vector<ReleaseUse>& releases);

    // Removes the attempts the line's store has (uploaded, not set aside)
    // that ended before endedBefore, and gives a large share of freed space
    // back to the file system. Those still waiting, set aside or running stay.
    Outcome Prune(UtcMoment endedBefore, uint64_t& removed);
    struct Pruning {
        UtcMoment When{};
        uint64_t Attempts = 0;
        UtcMoment EndedBefore{};
    };
    // The last pruning that removed attempts, or nothing.
    Outcome LastPruning(std::optional<Pruning>& last);

private:
    Outcome Failure(const std::string& doing);
    Outcome Execute(const char* sql, const std::string& doing);
    // WAL, full sync and the schema; busy says a failure was another
    // program's lock.
    Outcome SetUp(bool& busy);
    Outcome Failed(Outcome failure, bool& busy) const;
    Outcome Failed(const std::string& doing, bool& busy);
    Outcome BringSchemaUp(bool& busy);
    Outcome InterruptDeadSessions();
    void GiveSpaceBack();
    Outcome Write(const std::string& sql, const AttemptRecord& record, const std::string& doing);
    Outcome Select(const std::string& sql, int64_t limit, std::vector<AttemptRecord>& records,
                   const std::string& doing, const std::string* text = nullptr,
                   std::optional<std::pair<UtcMoment, UtcMoment>> period = std::nullopt,
                   std::vector<std::string>* extra = nullptr);

    mutable std::mutex Guard;  // one connection, one thread at a time
    sqlite3* Database = nullptr;
    std::string FilePath;
    std::string SessionId;
    SessionLock Session;
    JournalOptions Options;
    uint64_t Interrupted = 0;
    int64_t Layout = 0;  // the file's, once open
    // The opened file's identity, when it could be read.
    std::optional<std::pair<uint64_t, uint64_t>> Identity;  // device, inode
};

}  // namespace pellor::records
