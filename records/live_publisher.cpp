#include "live_publisher.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <cstdint>

#include "backoff.h"
#include "utc_text.h"

namespace pellor::records {
namespace {

using Clock = std::chrono::steady_clock;

// The station is the login: row-level security lets a station write only
// rows of its own name, whatever name it gives itself elsewhere.
constexpr const char* UpsertSql = R"sql(
INSERT INTO live_units (station, port, attempt_id, unit_id, product, release, state, blocks_done,
                        blocks_total, bytes_per_second, resends, f_replies, state_since, started_at)
VALUES (session_user, $1, $2::uuid, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12::timestamptz, $13::timestamptz)
ON CONFLICT (station, port) DO UPDATE SET
    attempt_id = EXCLUDED.attempt_id, unit_id = EXCLUDED.unit_id, product = EXCLUDED.product,
    release = EXCLUDED.release, state = EXCLUDED.state, blocks_done = EXCLUDED.blocks_done,
    blocks_total = EXCLUDED.blocks_total, bytes_per_second = EXCLUDED.bytes_per_second,
    resends = EXCLUDED.resends, f_replies = EXCLUDED.f_replies, state_since = EXCLUDED.state_since,
    started_at = EXCLUDED.started_at)sql";

constexpr const char* DeleteOneSql =
    "DELETE FROM live_units WHERE station = session_user AND port = $1 AND attempt_id = $2::uuid";
// Rows of the login no live publisher has touched for a while: a dead run's.
// updated_at is the database's own clock, set by a trigger on every write.
constexpr const char* DeleteStaleSql =
    "DELETE FROM live_units WHERE station = session_user AND "
    "updated_at < now() - $1::double precision * interval '1 millisecond'";
// A live publisher leaves no row of its own untouched this many heartbeats.
constexpr int HeartbeatsToStale = 3;

// The database's bigint is signed.
int64_t Count(uint64_t value) { return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX)); }

}  // namespace

LivePublisher::LivePublisher(std::string conninfo, LivePublisherOptions options, ProblemSink onProblem)
    : Store(std::move(conninfo), options.Store), Options(options), OnProblem(std::move(onProblem)) {}

LivePublisher::~LivePublisher() { Stop(); }

void LivePublisher::Start() {
    const std::lock_guard<std::mutex> lock(Guard);
    if (Worker.joinable() || Stopping) return;
    Worker = std::thread([this] { Run(); });
}

void LivePublisher::Update(const std::shared_ptr<const LiveIdentity>& identity,
                           const LiveProgress& progress) {
    if (!identity) return;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(Guard);
        Handed& handed = Ports[identity->Port];
        // A new unit, or a new step: written at once. The first progress
        // since the last write tells the thread when it falls due; the rest
        // of it just replaces what is waiting.
        wake = handed.Identity != identity || handed.Ended || handed.Progress.State != progress.State ||
               !handed.Unwritten;
        handed.Unwritten = true;
        handed.Identity = identity;
        handed.Progress = progress;
        handed.Ended = false;
        handed.Serial = ++Serials;
        Woken = Woken || wake;
    }
    if (wake) Changed.notify_all();
}

void LivePublisher::End(const std::string& port, const std::string& attemptId) {
    {
        const std::lock_guard<std::mutex> lock(Guard);
        const auto found = Ports.find(port);
        if (found == Ports.end() || found->second.Identity->AttemptId != attemptId || found->second.Ended)
            return;
        found->second.Ended = true;
        found->second.Serial = ++Serials;
        Woken = true;
    }
    Changed.notify_all();
}

void LivePublisher::Stop() {
    {
        const std::lock_guard<std::mutex> lock(Guard);
        Stopping = true;
    }
    Changed.notify_all();
    if (!Worker.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(Guard);
        Changed.wait_for(lock, Options.StopWithin, [this] { return Finished; });
    }
    // Ends a connection attempt or a statement that hangs; the thread then
    // finds every later call refused and ends.
    Store.Abort();
    Worker.join();
}

LivePublisherStatus LivePublisher::Status() const {
    const std::lock_guard<std::mutex> lock(Guard);
    return Current;
}

void LivePublisher::Report(const std::string& problem) {
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock(Guard);
        changed = Current.Problem != problem;
        Current.Problem = problem;
        Current.Connected = problem.empty();
        if (problem.empty()) ++Current.Writes;
    }
    if (changed && OnProblem) OnProblem(problem);
}

std::vector<LivePublisher::Due> LivePublisher::TakeDue(Clock::time_point now, Clock::time_point& next) {
    std::vector<Due> due;
    for (const auto& [port, handed] : Ports) {
        const auto written = Rows.find(port);
        Clock::time_point at = now;
        if (!handed.Ended && written != Rows.end() &&
            written->second.AttemptId == handed.Identity->AttemptId &&
            written->second.State == handed.Progress.State)
            at = written->second.At +
                 (written->second.Serial == handed.Serial ? Options.Heartbeat : Options.Interval);
        if (at <= now)
            due.push_back({port, handed});
        else
            next = std::min(next, at);
    }
    return due;
}

Outcome LivePublisher::Write(const std::vector<Due>& due, bool removeStale) {
    return Store.Transact("write the units' live rows", [&](pqxx::connection_base& connection) {
        pqxx::work work(connection);
        // The texts are UTF-8, as the journal took them.
        work.exec0("SET LOCAL client_encoding TO 'UTF8'");
        if (removeStale)
            work.exec_params0(DeleteStaleSql,
                              static_cast<int64_t>(Options.Heartbeat.count()) * HeartbeatsToStale);
        for (const Due& row : due) {
            const LiveIdentity& unit = *row.Latest.Identity;
            if (row.Latest.Ended) {
                work.exec_params0(DeleteOneSql, row.Port, unit.AttemptId);
                continue;
            }
            const LiveProgress& progress = row.Latest.Progress;
            work.exec_params0(UpsertSql, row.Port, unit.AttemptId, unit.UnitId, unit.Product, unit.Release,
                              std::string(LiveStateKey(progress.State)), Count(progress.BlocksDone),
                              Count(progress.BlocksTotal), progress.BytesPerSecond, Count(progress.Resends),
                              Count(progress.FReplies), UtcText(progress.StateSince), UtcText(unit.Started));
        }
        work.commit();
    });
}

void LivePublisher::Settle(const std::vector<Due>& due, Clock::time_point at) {
    for (const Due& row : due) {
        std::set<std::string>& published = Published[row.Port];
        if (row.Latest.Ended)
            published.erase(row.Latest.Identity->AttemptId);
        else
            published = {row.Latest.Identity->AttemptId};  // the port's one row
        if (published.empty()) Published.erase(row.Port);
    }
    const std::lock_guard<std::mutex> lock(Guard);
    for (const Due& row : due) {
        if (!row.Latest.Ended) {
            Rows[row.Port] = {row.Latest.Identity->AttemptId, row.Latest.Progress.State, at,
                              row.Latest.Serial};
            if (const auto handed = Ports.find(row.Port);
                handed != Ports.end() && handed->second.Serial == row.Latest.Serial)
                handed->second.Unwritten = false;
            continue;
        }
        Rows.erase(row.Port);
        // Unless a new unit took the port meanwhile.
        if (const auto handed = Ports.find(row.Port);
            handed != Ports.end() && handed->second.Serial == row.Latest.Serial)
            Ports.erase(handed);
    }
}

void LivePublisher::Run() {
    Backoff retries(Options.FirstRetry, Options.LongestRetry);
    const Clock::duration staleAfter = Options.Heartbeat * HeartbeatsToStale;
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + Options.Heartbeat;
        std::vector<Due> due;
        bool removeStale = false;
        {
            std::unique_lock<std::mutex> lock(Guard);
            if (Stopping) break;
            Woken = false;
            due = TakeDue(now, next);
            // Stale rows go at start; again once what a run killed just
            // before the start has turned stale, with or without units;
            // after that with the units' writes.
            const Clock::time_point staleDue = StaleRemovedAt + staleAfter;
            removeStale = StaleRemovals == 0 || (now >= staleDue && (StaleRemovals == 1 || !due.empty()));
            if (due.empty() && !removeStale) {
                if (StaleRemovals == 1) next = std::min(next, staleDue);
                Changed.wait_until(lock, next, [this] { return Stopping || Woken; });
                continue;
            }
        }
        for (const Due& row : due)
            if (!row.Latest.Ended) Published[row.Port].insert(row.Latest.Identity->AttemptId);
        if (const Outcome written = Write(due, removeStale); !written) {
            Store.Disconnect();
            // Whatever the database holds now is unknown: every row is
            // written afresh once it answers again.
            Rows.clear();
            Report(written.Reason());
            std::unique_lock<std::mutex> lock(Guard);
            Changed.wait_for(lock, retries.Next(), [this] { return Stopping; });
            continue;
        }
        if (removeStale) {
            StaleRemovedAt = now;
            StaleRemovals = std::min(StaleRemovals + 1, 2);
        }
        retries.Reset();
        Settle(due, Clock::now());
        Report({});
    }
    RemoveAll();
    {
        const std::lock_guard<std::mutex> lock(Guard);
        Finished = true;
    }
    Changed.notify_all();
}

void LivePublisher::RemoveAll() {
    // Only this publisher's: another program on the same login keeps its rows.
    if (Published.empty()) return;
    const Outcome removed =
        Store.Transact("remove the station's live rows", [this](pqxx::connection_base& connection) {
            pqxx::work work(connection);
            for (const auto& [port, attempts] : Published)
                for (const std::string& attempt : attempts) work.exec_params0(DeleteOneSql, port, attempt);
            work.commit();
        });
    if (!removed) Report(removed.Reason());
}

}  // namespace pellor::records
