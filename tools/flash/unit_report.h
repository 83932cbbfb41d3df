// What a unit tells the run: its figures at one moment, and the events that
// the run prints and logs. Units make them on their own host threads; the
// run reads them on its main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pellor::flash {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

enum class UnitStep {
    Opening,
    Connecting,
    QueryingVersion,
    Downloading,
    Upgrading,  // the antenna reprograms itself; no reply is due
    Ended,
};

enum class UnitResult {
    None,  // still running
    Succeeded,
    Failed,
    Stopped,  // interrupted
    Skipped,  // --all: the port did not open or did not answer
};

// Stable English words for scripts and the summary file.
const char* ResultKey(UnitResult result);

struct UnitFigures {
    UnitStep Step = UnitStep::Opening;
    UnitResult Result = UnitResult::None;
    bool PortOpened = false;
    uint32_t Bytes = 0;  // acknowledged
    uint32_t Total = 0;  // announced
    uint64_t Resends = 0;
    uint64_t FReplies = 0;
    std::string Version;  // "1.23" once the antenna told it
    std::string Error;    // why it failed or was skipped
    Clock::time_point DownloadStarted{};
    WallClock::time_point Began{};
    WallClock::time_point Ended{};
};

enum class EventKind {
    Opened,     // the port is open
    Connected,  // S reply
    Version,    // V reply
    Download,   // the length went out
    Progress,   // at most once a second, and at the last block
    Notice,     // a red line of the log: CRC errors, silence
    Upgrading,  // E reply
    Ended,      // the unit's result is final
};

struct UnitEvent {
    size_t Unit = 0;  // index in the run
    EventKind Kind = EventKind::Opened;
    std::string Text;  // the window's log line, where there is one
    UnitFigures Figures;
    WallClock::time_point At{};
};

class UnitEventSink {
public:
    virtual ~UnitEventSink() = default;
    // Any thread.
    virtual void Publish(UnitEvent event) = 0;
};

}  // namespace pellor::flash
