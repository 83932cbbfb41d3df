// Drains a station's journal into the line's database on a thread of its
// own: batches oldest first, each marked uploaded only once the database
// has committed it, the whole batch sent again after a lost connection or a
// commit that may or may not have landed. The units never wait for it: with
// the database away it backs off and the journal simply grows. A record the
// database refuses for what it holds (another station's, a value it does
// not take) is set aside in the journal with the reason, and the rest go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "journal.h"
#include "line_store.h"

namespace pellor::records {

struct UploaderOptions {
    size_t BatchSize = 500;
    // How often an idle uploader looks for newly ended attempts (Wake is sooner).
    std::chrono::milliseconds IdleCheck{2000};
    // After a failure: the first wait, doubled up to the longest.
    std::chrono::milliseconds FirstRetry{500};
    std::chrono::milliseconds LongestRetry{30000};
    LineStoreOptions Store;
};

struct UploaderStatus {
    bool Connected = false;
    uint64_t Uploaded = 0;  // attempts marked uploaded by this uploader
    uint64_t Batches = 0;   // batches committed
    uint64_t SetAside = 0;  // records the database refused, kept in the journal
    std::string Problem;    // why the last try failed; empty after a success
};

class Uploader {
public:
    // Told once each time the problem changes (a new failure, or the first
    // success after one: an empty text). On the uploader's thread.
    using ProblemSink = std::function<void(const std::string& problem)>;
    // Told of each record set aside, with the database's reason. On the
    // uploader's thread.
    using SetAsideSink = std::function<void(const AttemptRecord& record, const std::string& reason)>;

    Uploader(Journal& journal, std::string conninfo, UploaderOptions options = {}, ProblemSink onProblem = {},
             SetAsideSink onSetAside = {});
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    void Start();
    // Asks for an upload soon, such as after Journal::Finish. Any thread.
    void Wake();
    // Ends the thread within about a second, also while the database hangs.
    // What was not uploaded stays in the journal for next time.
    void Stop();

    UploaderStatus Status() const;
    // Blocks until the journal's backlog is empty or timeout passes; true
    // when it emptied. For tests and for a clean end of a run.
    bool WaitUntilDrained(std::chrono::milliseconds timeout);
    // The same, but also gives up as soon as a pass begun after this call
    // fails: a run's last try, which should not wait out a database that
    // is away.
    bool DrainOnce(std::chrono::milliseconds timeout);

private:
    void Run();
    // One batch: true when the journal had nothing or the batch went in.
    bool UploadOne(bool& hadWork);
    // A batch the database refused: each record alone, the refused ones set
    // aside. ids: those that went in.
    bool UploadEach(const std::vector<AttemptRecord>& batch, std::vector<std::string>& ids);
    // A batch, or one record of it, went in.
    void CountStored();
    void Report(const std::string& problem);
    void WaitFor(std::chrono::milliseconds period);
    bool WaitForPass(std::chrono::milliseconds timeout, bool untilAFailure);

    Journal& Source;
    LineStore Store;
    UploaderOptions Options;
    ProblemSink OnProblem;
    SetAsideSink OnSetAside;

    mutable std::mutex Guard;
    std::condition_variable Changed;
    bool Stopping = false;
    bool Woken = false;
    uint64_t DrainRequests = 0;  // WaitUntilDrained calls so far
    uint64_t DrainedUpTo = 0;    // requests seen by the last pass that found nothing to send
    uint64_t FailedUpTo = 0;     // requests seen by the last pass that failed
    UploaderStatus Current;
    std::thread Worker;
};

}  // namespace pellor::records
