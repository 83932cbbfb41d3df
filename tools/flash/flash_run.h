// One run of pellor-flash: the checks that touch no unit, the power warning
// once, then every unit in parallel until each has its result (or, in
// station mode, until Ctrl-C), the summary and the exit status.
#pragma once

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
#include "port_probe_cache.h"
#include "reporter.h"
#include "unit_report.h"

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
    // Any thread, e.g. the signal watcher: stop every unit and end the run.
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
    std::optional<int> Confirm();
    int ListPorts();
    void StartUnit(const std::string& port, bool skipIfSilent);
    // --watch: the file checked again when it changed since; false (and the
    // unit's result reported) when it is refused now.
    bool ImageStillAccepted(const std::string& port);
    void Rescan(bool first);
    void Handle(const UnitEvent& event);
    void StopAll();
    void DrawLive();
    int Status() const;
    void Count(const UnitFigures& figures, const std::string& port);
    void WriteSummaryRow(const Slot& slot, const UnitFigures& figures);

    const FlashOptions Options;
    Console& Terminal;
    Reporter Report;
    std::shared_ptr<const CheckedImage> Image;  // what the next unit gets
    std::string RunStamp;
    std::optional<std::string> SummaryPath;

    std::mutex QueueMutex;
    std::condition_variable QueueChanged;
    std::vector<UnitEvent> Queue;
    bool StopWanted = false;

    // Running units by index; a station may flash for days, so an ended
    // unit leaves nothing behind but its count.
    std::map<size_t, std::unique_ptr<Slot>> Slots;
    size_t NextIndex = 0;
    RunTally Tally;
    int NeverOpened = 0;               // failed units whose port did not open
    std::set<std::string> KnownPorts;  // --watch
    // --watch rescans open only devices that are new: opening a port pulses
    // its DTR line, which resets some boards, and must never touch one being
    // flashed.
    PortProbeCache Probes;
    bool Stopped = false;
};

// What the system calls the port's device: "/dev/ttyUSB0",
// "/tmp/ports/COM3 -> /dev/pts/4".
std::string DeviceOf(const std::string& port);

}  // namespace pellor::flash
