// What a unit tells the run: its figures at one moment, and the events that
// the run prints and logs. Units make them on their own host threads; the
// run reads them on its main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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
    Verifying,  // asked for its version again while it restarts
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
    bool Answered = false;        // the S reply came
    bool ImageConfirmed = false;  // the E reply came: the unit has the whole image
    uint32_t Bytes = 0;           // acknowledged
    uint32_t Total = 0;           // announced
    uint64_t Resends = 0;
    uint64_t FReplies = 0;
    std::optional<uint32_t> Version;       // as the antenna sent it, once it told
    std::optional<uint32_t> VersionAfter;  // asked again after the upgrade
    std::string Cause;                     // a stable key for why it failed, stopped or was skipped
    std::string Error;                     // the same for people, in the language in force
    Clock::time_point DownloadStarted{};
    Clock::time_point DownloadEnded{};  // the E reply
    WallClock::time_point Began{};
    WallClock::time_point Ended{};
};

enum class EventKind {
    Opened,     // the port is open
    Connected,  // S reply
    Version,    // V reply
    Download,   // the length went out
    Progress,   // at most once a second, and at the last block
    Notice,     // what the window shows in red: CRC errors, silence
    Upgrading,  // E reply
    Ended,      // the unit's result is final
};

struct UnitEvent {
    size_t Unit = 0;  // index in the run
    EventKind Kind = EventKind::Opened;
    std::string Text;  // for people, where the event has more to say than its figures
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
