#include "flash_run.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "port_names.h"
#include "text_ids.h"
#include "text_table.h"
#include "time_text.h"

namespace pellor::flash {
namespace {

using namespace std::chrono_literals;

constexpr auto CheckPeriod = 250ms;  // the units' reply deadlines
constexpr auto DrawPeriod = 100ms;   // live lines, at most ten times a second
constexpr auto ScanPeriod = 500ms;   // --watch
// --all: how long a scanned port has to answer Connect Antenna. One resend
// at the slowest product's speed fits.
constexpr auto AnswerWithin = 5000ms;
// After Stop downloading, the moment the port's monitor needs to hand that
// last frame to the driver before the port closes.
constexpr auto LastFrameGrace = 50ms;

OutputStyle StyleFor(const FlashOptions& options, const Console& console) {
    if (options.Json) return OutputStyle::Json;
    return console.OutIsTerminal ? OutputStyle::Terminal : OutputStyle::Lines;
}

// A summary file's field: no tab or line break inside.
std::string Field(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

std::string DeviceOf(const std::string& port) {
    const std::optional<int32_t> number = PortNumberFromName(port);
    return number ? DescribePort(*number) : std::string();
}

FlashRun::FlashRun(FlashOptions options, Console& console)
    : Options(std::move(options)),
      Terminal(console),
      Report(console.Out, console.Err, StyleFor(Options, console), console.Columns),
      RunStamp(FileStamp(WallClock::now())) {}

FlashRun::~FlashRun() {
    for (auto& [index, slot] : Slots) slot->Unit.reset();
}

void FlashRun::Publish(UnitEvent event) {
    {
        std::lock_guard lock(QueueMutex);
        Queue.push_back(std::move(event));
    }
    QueueChanged.notify_one();
}

void FlashRun::RequestStop() {
    {
        std::lock_guard lock(QueueMutex);
        StopWanted = true;
    }
    QueueChanged.notify_one();
}

std::optional<int> FlashRun::Prepare() {
    if (Options.Mode == FlashMode::List) return std::nullopt;
    if (Options.LogDir) {
        std::error_code error;
        std::filesystem::create_directories(*Options.LogDir, error);
        if (error || !std::filesystem::is_directory(*Options.LogDir)) {
            Report.Error(Text(TextFlashLogDirFailed) + *Options.LogDir +
                         (error ? ": " + error.message() : ""));
            return ExitBadUsage;
        }
        SummaryPath = *Options.LogDir + "/summary-" + RunStamp + ".tsv";
        std::ofstream summary(*SummaryPath, std::ios::out | std::ios::app);
        summary << "port\tdevice\tfile\tsha256\tstart\tend\tresult\tversion\terror\n";
        if (!summary) {
            Report.Error(Text(TextFlashLogDirFailed) + *SummaryPath);
            return ExitBadUsage;
        }
    }
    if (Options.Mode == FlashMode::Flash) {
        ImageCheck check = CheckImage(Options.ImagePath, Options.ProductIndex, Options.ExpectedSha256);
        if (!check.Image) {
            Report.Error(check.Error);
            return ExitFileRefused;
        }
        Image = std::make_shared<const CheckedImage>(std::move(*check.Image));
        return Confirm();
    }
    return std::nullopt;
}

std::optional<int> FlashRun::Confirm() {
    // The window's warning box, once for every unit of the run.
    Terminal.Err << Text(TextWarning) << ": " << Text(TextKeepPower) << std::endl;
    if (Options.AssumeYes) return std::nullopt;
    if (!Terminal.InIsTerminal) {
        Report.Error(Text(TextFlashNeedsYes));
        return ExitBadUsage;
    }
    Terminal.Err << Text(TextFlashConfirm) << std::flush;
    std::string answer;
    if (!std::getline(Terminal.In, answer)) answer.clear();
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes")
        return std::nullopt;
    Report.Error(Text(TextFlashNotConfirmed));
    return ExitBadUsage;
}

int FlashRun::ListPorts() {
    const std::vector<std::string> ports = ScanPorts();
    for (const std::string& port : ports) Report.ListedPort(port, DeviceOf(port));
    if (!ports.empty()) return ExitSucceeded;
    Report.Error(Text(TextFlashNoPortFound));
    return ExitNoPort;
}

bool FlashRun::ImageStillAccepted(const std::string& port) {
    if (!Image || StillTheSame(*Image)) return true;
    ImageCheck check = CheckImage(Options.ImagePath, Options.ProductIndex, Options.ExpectedSha256);
    if (check.Image) {
        Image = std::make_shared<const CheckedImage>(std::move(*check.Image));
        Report.Note(Text(TextFlashImageChanged) + Image->Sha256, "image_changed");
        return true;
    }
    // Reported as the unit's result: the port is not touched.
    auto slot = std::make_unique<Slot>();
    slot->Plan.Index = NextIndex++;
    slot->Plan.Port = port;
    slot->Plan.Device = DeviceOf(port);
    slot->Label = {port, slot->Plan.Device, {}};
    UnitEvent event;
    event.Unit = slot->Plan.Index;
    event.Kind = EventKind::Ended;
    event.At = WallClock::now();
    event.Figures.Step = UnitStep::Ended;
    event.Figures.Result = UnitResult::Failed;
    event.Figures.PortOpened = true;  // a refused file is not a port's fault
    event.Figures.Error = check.Error;
    event.Figures.Began = event.Figures.Ended = event.At;
    Slots.emplace(event.Unit, std::move(slot));
    Handle(event);
    return false;
}

void FlashRun::StartUnit(const std::string& port, bool skipIfSilent) {
    if (Options.Watch && !ImageStillAccepted(port)) return;
    auto slot = std::make_unique<Slot>();
    UnitPlan& plan = slot->Plan;
    plan.Index = NextIndex++;
    plan.Port = port;
    plan.Device = DeviceOf(port);
    plan.ProductIndex = Options.ProductIndex;
    plan.Image = Image;
    plan.SkipIfSilent = skipIfSilent;
    plan.AnswerWithin = AnswerWithin;
    plan.Timeout = Options.Timeout;
    if (Options.LogDir) {
        const std::string base = *Options.LogDir + "/" + FileStamp(WallClock::now()) + "-" + port;
        std::string path = base + ".log";
        for (int n = 2; std::filesystem::exists(path); ++n) path = base + "-" + std::to_string(n) + ".log";
        plan.LogPath = path;
    }
    slot->Label = {port, plan.Device, Image ? Image->Sha256 : std::string()};
    slot->File = Image ? Image->Path : std::string();
    UnitEventSink& sink = *this;
    slot->Unit = std::make_unique<FlashUnit>(plan, sink);
    FlashUnit& unit = *slot->Unit;
    Slots.emplace(plan.Index, std::move(slot));
    unit.Start();
}

void FlashRun::Rescan(bool first) {
    const std::vector<std::string> found =
        ScanPorts([this](const std::string& path) { return Probes(path); });
    const std::set<std::string> present(found.begin(), found.end());
    for (const std::string& port : found) {
        if (!KnownPorts.insert(port).second || first) continue;
        Report.Note(Text(TextFlashPortAppeared) + port, "port_appeared", port);
        StartUnit(port, false);
    }
    for (auto known = KnownPorts.begin(); known != KnownPorts.end();) {
        // A port held by one of our units may not open for the scan: it has
        // not gone anywhere.
        const bool busy = std::any_of(Slots.begin(), Slots.end(),
                                      [&](const auto& entry) { return entry.second->Plan.Port == *known; });
        if (present.count(*known) > 0 || busy) {
            ++known;
            continue;
        }
        Report.Note(Text(TextFlashPortWentAway) + *known, "port_gone", *known);
        known = KnownPorts.erase(known);
    }
}

int FlashRun::Execute() {
    if (Options.Mode == FlashMode::List) return ListPorts();

    if (Options.Watch) {
        Rescan(true);
        Report.Note(Text(TextFlashWatching), "watching");
    } else if (Options.AllPorts) {
        const std::vector<std::string> found = ScanPorts();
        if (found.empty()) {
            Report.Error(Text(TextFlashNoPortFound));
            return ExitNoPort;
        }
        for (const std::string& port : found) StartUnit(port, true);
    } else {
        for (const std::string& port : Options.Ports) StartUnit(port, false);
    }

    Clock::time_point lastCheck = Clock::now();
    Clock::time_point lastScan = lastCheck;
    Clock::time_point lastDraw{};
    for (;;) {
        std::vector<UnitEvent> events;
        bool stop = false;
        {
            std::unique_lock lock(QueueMutex);
            QueueChanged.wait_for(lock, DrawPeriod, [&] { return !Queue.empty() || StopWanted; });
            events.swap(Queue);
            stop = StopWanted;
        }
        for (const UnitEvent& event : events) Handle(event);
        if (stop) {
            StopAll();
            break;
        }
        if (!Options.Watch && Slots.empty()) break;

        const Clock::time_point now = Clock::now();
        if (now - lastCheck >= CheckPeriod) {
            lastCheck = now;
            for (const auto& [index, slot] : Slots) slot->Unit->Check();
        }
        if (Options.Watch && now - lastScan >= ScanPeriod) {
            lastScan = now;
            Rescan(false);
        }
        if (now - lastDraw >= DrawPeriod) {
            lastDraw = now;
            DrawLive();
        }
    }

    const int status = Status();
    if (status == ExitNoPort)
        Report.Error(
            Text(Options.AllPorts && Tally.Skipped > 0 ? TextFlashNoUnitAnswered : TextFlashNoPortOpened));
    Report.Summary(Tally, status);
    return status;
}

void FlashRun::Handle(const UnitEvent& event) {
    const auto found = Slots.find(event.Unit);
    if (found == Slots.end()) return;
    Slot& slot = *found->second;
    Report.Event(event, slot.Label);
    if (event.Kind != EventKind::Ended) return;
    Count(event.Figures, slot.Plan.Port);
    WriteSummaryRow(slot, event.Figures);
    // Its threads go now.
    Slots.erase(found);
}

void FlashRun::Count(const UnitFigures& figures, const std::string& port) {
    switch (figures.Result) {
        case UnitResult::Succeeded:
            ++Tally.Succeeded;
            break;
        case UnitResult::Failed:
            ++Tally.Failed;
            Tally.FailedPorts.push_back(port);
            if (!figures.PortOpened) ++NeverOpened;
            break;
        case UnitResult::Stopped:
        case UnitResult::None:
            ++Tally.Stopped;
            break;
        case UnitResult::Skipped:
            ++Tally.Skipped;
            break;
    }
}

void FlashRun::StopAll() {
    Stopped = true;
    Report.Note(Text(TextFlashStopping), "stopping");
    bool anyRunning = false;
    for (const auto& [index, slot] : Slots) {
        slot->Unit->Interrupt();
        anyRunning = true;
    }
    if (anyRunning) std::this_thread::sleep_for(LastFrameGrace);
    for (const auto& [index, slot] : Slots) slot->Unit->Close();
    std::vector<UnitEvent> events;
    {
        std::lock_guard lock(QueueMutex);
        events.swap(Queue);
    }
    for (const UnitEvent& event : events) Handle(event);
}

void FlashRun::DrawLive() {
    std::vector<std::pair<UnitLabel, UnitFigures>> running;
    for (const auto& [index, slot] : Slots) running.emplace_back(slot->Label, slot->Unit->Figures());
    Report.Live(running);
}

int FlashRun::Status() const {
    if (Stopped) return ExitInterrupted;
    const int considered = Tally.Succeeded + Tally.Failed + Tally.Stopped;
    if (considered == 0 || NeverOpened == considered) return ExitNoPort;
    return Tally.Failed > 0 ? ExitUnitFailed : ExitSucceeded;
}

void FlashRun::WriteSummaryRow(const Slot& slot, const UnitFigures& figures) {
    if (!SummaryPath) return;
    std::ofstream summary(*SummaryPath, std::ios::out | std::ios::app);
    summary << Field(slot.Plan.Port) << '\t' << Field(slot.Plan.Device) << '\t' << Field(slot.File) << '\t'
            << slot.Label.Sha256 << '\t' << UtcText(figures.Began) << '\t' << UtcText(figures.Ended) << '\t'
            << ResultKey(figures.Result) << '\t' << Field(figures.Version) << '\t' << Field(figures.Error)
            << '\n';
}

}  // namespace pellor::flash
