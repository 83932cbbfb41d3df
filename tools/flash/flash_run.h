// One run of pellor-flash: the checks that touch no unit, the power warning
// once, then every unit in parallel until each has its result (or, in
// station mode, until Ctrl-C), the summary and the exit status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "flash_options.h"
#include "flash_unit.h"
#include "image_check.h"
#include "platform.h"
#include "port_probe_cache.h"
#include "port_watcher.h"
#include "release_watch.h"
#include "reporter.h"
#include "station_records.h"
#include "unit_report.h"
#include "update_events.h"

namespace pellor::flash {

struct Console {
    std::ostream& Out;
    std::ostream& Err;
    std::istream& In;
    bool OutIsTerminal = false;
    bool InIsTerminal = false;
    std::optional<int> Columns;
};

class FlashRun : private UnitEventSink {
public:
    FlashRun(FlashOptions options, Console& console);
    ~FlashRun() override;

    // Everything before the first port is touched: the log folder, the file,
    // the power warning. Nothing when the run may go on, else its status.
    std::optional<int> Prepare();
    // The units, to the end; returns the exit status.
    int Execute();
    // Any thread, e.g. the signal watcher: stop the check of the file or
    // every unit, and end the run. At the power warning's prompt, which
    // nothing can wake, the run ends at once: no port has been touched.
    void RequestStop();

private:
    // A unit until it has ended; then only the tally keeps it.
    struct Slot {
        UnitPlan Plan;
        UnitLabel Label;
        std::string File;
        std::unique_ptr<FlashUnit> Unit;
    };

    void Publish(UnitEvent event) override;
    bool StopRequested();
    // The file's check, with its progress on a terminal once it takes a while.
    ImageCheck Check();
    // --release: the approved image fetched and the options made its; nothing
    // when the run may go on, else its status.
    std::optional<int> TakeRelease();
    // --watch --release: what the store answered when asked again, for the
    // units that start from now on.
    void TakeReleaseAnswer();
    // The options, record and log line made the release's, for the units
    // that start from now on.
    void UseRelease(const StationRelease& release);
    std::optional<int> Confirm();
    int ListPorts();
    // With --ask-unit-id a unit without its label first waits for it.
    void StartUnit(const std::string& port, bool skipIfSilent, const std::optional<std::string>& unitId);
    void StartLabelledUnit(const std::string& port, bool skipIfSilent,
                           const std::optional<std::string>& unitId);
    // --ask-unit-id: a new unit waits for its label. One unit is asked at a
    // time, by its port and adapter; the next line read is its label.
    void AskForLabel(const std::string& port);
    void AskNext();
    void TakeLabels();
    void TakeLabel(std::string line);
    // The undo word: the last label read goes back, while its unit waits.
    void UndoLabel();
    // Units whose label can no longer be taken back.
    void StartLabelledUnits();
    // The journal's news and the kept ends, now and then.
    void TickRecords();
    void CloseRecords();
    // --watch: whether the next unit can have the image now. A changed file
    // is checked again once it has settled; until then units wait.
    enum class ImageState { Ready, Settling, Refused };
    ImageState ImageForNextUnit();
    void WatchImageWriters();
    // The unit's result is the refusal (of the file, or of the release); its
    // port is not touched.
    void RefuseUnit(const std::string& port);
    void StartWaitingUnits();
    // A new file in the log folder for a unit on that port, if there is a folder.
    std::optional<std::string> UnitLogPath(const std::string& port) const;
    void Rescan(bool first);
    // Any thread: the ports may have changed; the main loop looks again.
    void WantRescan();
    bool PortBusy(const std::string& port) const;
    void Handle(const UnitEvent& event);
    void StopAll();
    void DrawLive();
    int Status() const;
    void Count(const UnitFigures& figures, const std::string& port);
    void WriteSummaryRow(const Slot& slot, const UnitFigures& figures);

    FlashOptions Options;                       // with --release, completed by TakeRelease
    std::optional<RunRelease> Recorded;         // the release each attempt's record names
    std::optional<std::string> ReleaseLogLine;  // the label, and the cache if it came from there
    std::optional<StationRelease> Taken;        // --release: what the store approves, as last told
    // --release: --expect-version and --sha256 as given, which each later
    // release must agree with too.
    std::optional<uint32_t> AskedVersion;
    std::optional<std::string> PinnedSha256;
    std::unique_ptr<ReleaseWatch> Rechecks;  // --watch --release
    bool OwnRecordsRefused = false;          // the line's database refused this station's records
    // --watch --release: why units are refused now (none approved, or the
    // new release refused), and the cause their results name.
    std::optional<std::pair<std::string, std::string>> ReleaseRefusal;
    // --watch --release: the cached image found damaged is fetched again;
    // units wait for the answer, and a failed fetch refuses the units that
    // waited (the next one asks again).
    enum class Refetch { None, Asked, Failed };
    Refetch Refetching = Refetch::None;
    std::string RefetchProblem;
    Console& Terminal;
    Reporter Report;
    std::shared_ptr<const CheckedImage> Image;                       // what the next unit gets
    std::string Refusal;                                             // why the file is refused now
    std::string RefusalCause = CauseKey(FailureCause::FileRefused);  // its cause key
    bool AnnouncedSettling = false;
    bool AnnouncedHeld = false;            // held open for writing past the quiet interval
    std::unique_ptr<FileWriters> Writers;  // --watch: who still writes the file
    std::string WritersOf;                 // the path they are watched on
    // --watch: units waiting for the image, with their labels.
    struct WaitingUnit {
        std::string Port;
        std::optional<std::string> UnitId;
    };
    std::vector<WaitingUnit> Waiting;
    // --ask-unit-id: ports whose unit waits for its label, oldest first; the
    // first is asked for it.
    std::vector<std::string> AwaitingLabel;
    bool Asked = false;
    std::unique_ptr<InputLines> Input;  // the lines typed or scanned
    // Labelled units, each held for a moment in which undo takes its label back.
    struct LabelledUnit {
        std::string Port;
        std::optional<std::string> UnitId;
        Clock::time_point StartsAt;
        WallClock::time_point ReadAt;
    };
    std::vector<LabelledUnit> Labelled;
    // Each label given in this run, where and when: one scanned again is told at once.
    struct GivenLabel {
        std::string Port;
        WallClock::time_point At;
    };
    std::map<std::string, GivenLabel> LabelsGiven;
    std::optional<LabelledUnit> LastStarted;  // for an undo that comes too late
    std::unique_ptr<StationRecords> Records;
    std::string RunStamp;
    std::optional<std::string> SummaryPath;

    std::mutex QueueMutex;
    std::condition_variable QueueChanged;
    std::vector<UnitEvent> Queue;
    bool StopWanted = false;
    std::atomic<bool> AtPrompt{false};
    bool RescanWanted = false;

    // Running units by index; a station may flash for days, so an ended
    // unit leaves nothing behind but its count.
    std::map<size_t, std::unique_ptr<Slot>> Slots;
    size_t NextIndex = 0;
    RunTally Tally;
    int NeverOpened = 0;  // failed units whose port did not open
    // --watch: each port seen, by what its path stood on then. A link made
    // anew or pointed elsewhere, or an adapter plugged back in, is a new
    // unit under the same name.
    std::map<std::string, std::optional<std::string>> KnownPorts;
    // --watch rescans open only devices that are new: opening a port pulses
    // its DTR line, which resets some boards, and must never touch one being
    // flashed.
    PortProbeCache Probes;
    // --watch wakes on a change; where the system cannot tell, it looks
    // twice a second.
    std::unique_ptr<PortWatcher> Watcher;
    bool Watching = false;
    bool Stopped = false;
};

// What the system calls the port's device: "/dev/ttyUSB0",
// "/tmp/ports/COM3 -> /dev/pts/4".
std::string DeviceOf(const std::string& port);

}  // namespace pellor::flash
