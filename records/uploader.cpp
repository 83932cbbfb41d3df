/*
 * Moves attempt records from the journal to the store on a thread of its own. Run repeats
 * UploadOne, which reads a batch of the backlog, inserts it and then marks it uploaded; a batch
 * the store refuses goes through UploadEach, which sets the refused records aside. Guard protects
 * the status, flags and request counters that callers and the worker share, and Changed wakes both
 * sides. A caller waiting for a drain compares its request number with the one a pass saw when it
 * began.
 */
#include "uploader.h"

#include <algorithm>

#include "backoff.h"

namespace pellor::records {

Uploader::Uploader(Journal& journal, std::string conninfo, UploaderOptions options, ProblemSink onProblem,
                   SetAsideSink onSetAside)
    : Source(journal),
      Store(std::move(conninfo), options.Store),
      Options(options),
      OnProblem(std::move(onProblem)),
      OnSetAside(std::move(onSetAside)) {}

Uploader::~Uploader() { Stop(); }

void Uploader::Start() {
    if (Worker.joinable()) return;
    Worker = std::thread([this] { Run(); });
}

void Uploader::Wake() {
    {
        const std::lock_guard<std::mutex> lock(Guard);
        Woken = true;
    }
    Changed.notify_all();
}

void Uploader::Stop() {
    {
        const std::lock_guard<std::mutex> lock(Guard);
        // Raised before Abort, so a worker whose store call then fails finds it in WaitFor and
        // returns instead of retrying. Guard is released before the join, since the worker needs
        // it to see the flag.
        Stopping = true;
    }
    Changed.notify_all();
    Store.Abort();
    if (Worker.joinable()) Worker.join();
}

UploaderStatus Uploader::Status() const {
    const std::lock_guard<std::mutex> lock(Guard);
    return Current;
}

bool Uploader::WaitUntilDrained(std::chrono::milliseconds timeout) { return WaitForPass(timeout, false); }

// Gives up at the first failed pass begun after the call, where WaitUntilDrained sits through
// retries until its timeout.
bool Uploader::DrainOnce(std::chrono::milliseconds timeout) { return WaitForPass(timeout, true); }

bool Uploader::WaitForPass(std::chrono::milliseconds timeout, bool untilAFailure) {
    std::unique_lock<std::mutex> lock(Guard);
    // A pass that began before this call may have missed what the caller
    // just recorded: only a pass begun after it counts.
    const uint64_t wanted = ++DrainRequests;
    Woken = true;
    Changed.notify_all();
    // If this call takes number 5 while a pass that saw 4 is running, that pass sets DrainedUpTo
    // to 4 and the wait goes on until a later one sets 5. The test after the wait makes a stop, a
    // failure or a timeout return false.
    return Changed.wait_for(lock, timeout, [this, wanted, untilAFailure] {
        return DrainedUpTo >= wanted || Stopping || (untilAFailure && FailedUpTo >= wanted);
    }) && DrainedUpTo >= wanted;
}

void Uploader::WaitFor(std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(Guard);
    Changed.wait_for(lock, period, [this] { return Stopping || Woken; });
    Woken = false;
}

void Uploader::Report(const std::string& problem) {
    bool changed = false;
    {
        const std::lock_guard<std::mutex> lock(Guard);
        changed = Current.Problem != problem;
        Current.Problem = problem;
        if (!problem.empty()) Current.Connected = false;
    }
    // Called with Guard released, so the sink may call Status, and only on a change, so retries
    // that fail for the same reason report once.
    if (changed && OnProblem) OnProblem(problem);
}

bool Uploader::UploadOne(bool& hadWork) {
    hadWork = false;
    std::vector<AttemptRecord> batch;
    if (Outcome read = Source.Backlog(Options.BatchSize, batch); !read) {
        Report(read.Reason());
        return false;
    }
    if (batch.empty()) return true;
    hadWork = true;
    std::vector<std::string> ids;
    bool refused = false;
    if (Outcome stored = Store.InsertBatch(batch, nullptr, &refused); stored) {
        ids.resize(batch.size());
        std::transform(batch.begin(), batch.end(), ids.begin(),
                       [](const AttemptRecord& r) { return r.AttemptId; });
        CountStored();
    } else if (!refused) {
        Report(stored.Reason());
        return false;
    } else if (!UploadEach(batch, ids)) {
        return false;
    }
    // Only now: a batch that did not commit, or whose commit is in doubt,
    // is still in the backlog and goes again; the store keeps one copy.
    if (Outcome marked = Source.MarkUploaded(ids); !marked) {
        Report(marked.Reason());
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(Guard);
        Current.Uploaded += ids.size();
    }
    Report({});
    return true;
}

void Uploader::CountStored() {
    const std::lock_guard<std::mutex> lock(Guard);
    Current.Connected = true;
    ++Current.Batches;
}

// Finds the records that made the batch fail by inserting them singly. With three records of which
// the second is refused, the first and third end up in ids and the second is set aside, so it
// cannot hold up the others.
bool Uploader::UploadEach(const std::vector<AttemptRecord>& batch, std::vector<std::string>& ids) {
    for (const AttemptRecord& record : batch) {
        bool refused = false;
        if (Outcome stored = Store.InsertBatch({record}, nullptr, &refused); stored) {
            ids.push_back(record.AttemptId);
            CountStored();
            continue;
        } else if (!refused) {
            // What went in is marked; the rest waits for the next pass.
            if (Outcome marked = Source.MarkUploaded(ids); !marked) Report(marked.Reason());
            ids.clear();
            Report(stored.Reason());
            return false;
        } else if (Outcome kept = Source.SetAside(record.AttemptId, stored.Reason()); !kept) {
            Report(kept.Reason());
            return false;
        } else {
            {
                const std::lock_guard<std::mutex> lock(Guard);
                ++Current.SetAside;
            }
            if (OnSetAside) OnSetAside(record, stored.Reason());
        }
    }
    return true;
}

void Uploader::Run() {
    Backoff retries(Options.FirstRetry, Options.LongestRetry);
    for (;;) {
        uint64_t requestsSeen = 0;
        {
            const std::lock_guard<std::mutex> lock(Guard);
            if (Stopping) return;
            requestsSeen = DrainRequests;
        }
        bool hadWork = false;
        if (!UploadOne(hadWork)) {
            Store.Disconnect();
            {
                const std::lock_guard<std::mutex> lock(Guard);
                FailedUpTo = requestsSeen;
            }
            Changed.notify_all();
            // A wake or a new drain request cuts this wait short too, so the retry may come before
            // the backoff has run out.
            WaitFor(retries.Next());
            continue;
        }
        retries.Reset();
        // An empty read, not a short batch, counts as drained: with 25 records and batches of 10,
        // rounds of 10, 10 and 5 are followed by a fourth that finds nothing and moves
        // DrainedUpTo.
        if (hadWork) continue;
        {
            const std::lock_guard<std::mutex> lock(Guard);
            DrainedUpTo = requestsSeen;
        }
        Changed.notify_all();
        WaitFor(Options.IdleCheck);
    }
}

}  // namespace pellor::records
