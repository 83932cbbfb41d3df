// A station's units in progress, kept as one row per port in the line's
// database for the live view (live_units; its triggers tell listeners).
// Front ends hand over the latest state of a unit and never wait: a thread
// of its own with its own connection writes the rows, at most once a second
// per unit but at once on a change of state, and refreshes each row every
// few seconds so that the view can tell a silent station. With the database
// slow or away it drops the states in between and tries again later; only
// the latest state of each port is ever kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line_store.h"
#include "live_unit.h"

namespace pellor::records {

struct LivePublisherOptions {
    // A unit's row is written at most this often, unless its state changes.
    std::chrono::milliseconds Interval{1000};
    // A running unit's row is written again at least this often: the view
    // takes a row untouched for 15 s for a station gone silent. A row of the
    // station's login untouched for three heartbeats is no live publisher's
    // (another program on the same login keeps its own fresh), and goes.
    std::chrono::milliseconds Heartbeat{4000};
    // After a failure: the first wait, doubled up to the longest. Short, as
    // the rows are only worth anything while the units run.
    std::chrono::milliseconds FirstRetry{500};
    std::chrono::milliseconds LongestRetry{5000};
    // How long Stop may try to remove the publisher's rows.
    std::chrono::milliseconds StopWithin{2000};
    // A stalled statement is given up sooner than the uploader's: the next
    // state is due within seconds anyway.
    LineStoreOptions Store{std::chrono::seconds(5), std::chrono::seconds(5)};
};

struct LivePublisherStatus {
    bool Connected = false;
    uint64_t Writes = 0;  // transactions committed
    std::string Problem;  // why the last try failed; empty after a success
};

class LivePublisher {
public:
    // Told once each time the problem changes (a new failure, or the first
    // success after one: an empty text). On the publisher's thread.
    using ProblemSink = std::function<void(const std::string& problem)>;

    explicit LivePublisher(std::string conninfo, LivePublisherOptions options = {},
                           ProblemSink onProblem = {});
    ~LivePublisher();
    LivePublisher(const LivePublisher&) = delete;
    LivePublisher& operator=(const LivePublisher&) = delete;

    // The station's rows left by a run that ended without stopping go first
    // when untouched for three heartbeats, else three heartbeats later;
    // those of a run that dies meanwhile go with the units' writes. Rows that
    // another program on the same login keeps fresh stay.
    void Start();
    // Any thread, never waiting for the database: the unit on identity's
    // port is now at progress. A new attempt on the port takes its row over.
    void Update(const std::shared_ptr<const LiveIdentity>& identity, const LiveProgress& progress);
    // Any thread: the attempt has ended; its row goes. A later attempt on
    // the port has already taken the row over is left alone.
    void End(const std::string& port, const std::string& attemptId);
    // Removes the rows of the attempts handed to this publisher, no other
    // program's on the same login, and ends the thread, within StopWithin
    // and a moment, also while the database hangs or is away.
    void Stop();

    LivePublisherStatus Status() const;
    // The safe description of where the rows go, for messages.
    const std::string& Description() const { return Store.Description(); }

private:
    // The latest a front end handed over for a port.
    struct Handed {
        std::shared_ptr<const LiveIdentity> Identity;
        LiveProgress Progress;
        bool Ended = false;
        uint64_t Serial = 0;     // which hand-over this is, to tell a later one
        bool Unwritten = false;  // handed over since the thread last wrote the port
    };
    // What the database holds for a port, as far as this thread knows.
    struct Written {
        std::string AttemptId;
        LiveState State = LiveState::Connecting;
        std::chrono::steady_clock::time_point At;
        uint64_t Serial = 0;
    };
    struct Due {
        std::string Port;
        Handed Latest;
    };

    void Run();
    // The rows due now, and when the next one falls due.
    std::vector<Due> TakeDue(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::time_point& next);
    Outcome Write(const std::vector<Due>& due, bool removeStale);
    void Settle(const std::vector<Due>& due, std::chrono::steady_clock::time_point at);
    void RemoveAll();
    void Report(const std::string& problem);

    LineStore Store;
    const LivePublisherOptions Options;
    const ProblemSink OnProblem;

    mutable std::mutex Guard;
    std::condition_variable Changed;
    std::map<std::string, Handed> Ports;  // under Guard
    uint64_t Serials = 0;                 // under Guard
    bool Woken = false;                   // under Guard: a row is due at once
    bool Stopping = false;                // under Guard
    bool Finished = false;                // under Guard: the thread's last write is over
    LivePublisherStatus Current;          // under Guard

    // The thread's own.
    std::map<std::string, Written> Rows;
    // By port, the attempts whose row the database may hold: kept through a
    // failure, when Rows is forgotten, for Stop to remove.
    std::map<std::string, std::set<std::string>> Published;
    int StaleRemovals = 0;  // 2: two or more
    std::chrono::steady_clock::time_point StaleRemovedAt;

    std::thread Worker;
};

}  // namespace pellor::records
