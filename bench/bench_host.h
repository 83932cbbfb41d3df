// What the download benchmark drives: the offscreen main window on the Qt
// event loop of the benchmark's main thread, or a stand-in without widgets
// that runs the same update session on a headless host.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.h"

namespace pellor::bench {

// The process at one moment: the clock, and what it has spent so far.
struct Snapshot {
    std::chrono::steady_clock::time_point At;
    std::optional<uint64_t> Allocations;
    double CpuSeconds = 0;     // user and system, all threads
    long ContextSwitches = 0;  // voluntary and not
};

inline Snapshot TakeSnapshot() {
    Snapshot now;
    now.At = std::chrono::steady_clock::now();
    now.Allocations = test::AllocationCount();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    now.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    now.ContextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    return now;
}

class BenchHost {
public:
    virtual ~BenchHost() = default;

    // Open Comm on COM<portNumber> for the K25 MainBoard; false when it failed.
    virtual bool OpenPort(int32_t portNumber) = 0;
    virtual void ConnectAntenna() = 0;
    // Open Firmware File with path, then Start Downloading.
    virtual void StartDownload(const std::string& path) = 0;
    // Ends the session and closes its port; the window goes with it.
    virtual void Shutdown() = 0;
    // Log lines so far, and how many of them were red.
    virtual int LineCount() const = 0;
    virtual int RedLineCount() const = 0;
    // What a host meters about itself (the window's painting), from now on;
    // printed as "name value" lines, per second of the given span.
    virtual void StartMetering() {}
    virtual void PrintMeters(double /*seconds*/) const {}

    // The lines whose arrival is timed. Comparing needs no allocation, so
    // watching costs the download nothing it would not spend anyway.
    void Watch(std::vector<std::string> lines) {
        std::lock_guard lock(SeenMutex);
        Watched = std::move(lines);
        Seen.assign(Watched.size(), std::nullopt);
    }
    // The process as watched line index was last logged.
    std::optional<Snapshot> SeenAt(size_t index) const {
        std::lock_guard lock(SeenMutex);
        return Seen[index];
    }
    // Called after a watched line was seen, on the thread that logged it.
    void OnWatchedLineSeen(std::function<void(size_t index)> seen) {
        std::lock_guard lock(SeenMutex);
        WatchedLineSeen = std::move(seen);
    }

protected:
    void NoteWatched(size_t index) {
        std::lock_guard lock(SeenMutex);
        Seen[index] = TakeSnapshot();
        if (WatchedLineSeen) WatchedLineSeen(index);
    }

    std::vector<std::string> Watched;  // set before the download starts

private:
    mutable std::mutex SeenMutex;
    std::vector<std::optional<Snapshot>> Seen;
    std::function<void(size_t index)> WatchedLineSeen;
};

}  // namespace pellor::bench
