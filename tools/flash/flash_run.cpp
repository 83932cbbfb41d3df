/*
 * Drives one flashing run from a console: it checks the firmware image, starts a unit on each port
 * to be flashed, and turns the units' results into reports, summary rows and an exit status.
 * Prepare settles the records, the release and the image, and Execute builds on what it leaves
 * behind. Publish, WantRescan and RequestStop hand news over through a queue and two flags under
 * QueueMutex, and the loop in Execute acts on them from its own thread. On its way to a slot a
 * port may pass through a label question, a hold during which the label can be undone, and a wait
 * for the image file to settle. Handle erases the slot once the unit's Ended event has been
 * counted.
 */
#include "flash_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flash_texts.h"
#include "port_identity.h"
#include "port_names.h"
#include "products.h"
#include "station_release.h"
#include "text_ids.h"
#include "text_table.h"
#include "time_text.h"
#include "update_events.h"

namespace pellor::flash {
namespace {

using namespace std::chrono_literals;

constexpr auto CheckPeriod = 250ms;  // the units' reply deadlines
constexpr auto DrawPeriod = 100ms;   // live lines, at most ten times a second
constexpr auto ScanPeriod = 500ms;   // --watch, where no watcher runs
// --watch: a changed firmware file is taken once nothing has written to it
// for this long.
constexpr auto ImageSettle = 2s;
// --ask-unit-id: a unit starts this long after its label was read; until
// then the undo word takes the label back.
constexpr auto LabelHold = 3s;
// --all: how long a scanned port has to answer Connect Antenna. One resend
// at the slowest product's speed fits.
constexpr auto AnswerWithin = 5000ms;

// Json wins even on a terminal; the terminal test matters only without it.
OutputStyle StyleFor(const FlashOptions& options, const Console& console) {
    if (options.Json) return OutputStyle::Json;
    return console.OutIsTerminal ? OutputStyle::Terminal : OutputStyle::Lines;
}

// The store approves no release of the request any more: the event and the
// cause of each unit refused meanwhile.
constexpr const char* ReleaseWithdrawnCause = "release_withdrawn";

// --expect-version given with --release must name the release's version.
std::string VersionDisagrees(const std::optional<uint32_t>& asked, const StationRelease& release) {
    // An empty result means agreement, and a version that was not asked for agrees with any
    // release.
    if (!asked || *asked == release.Version) return {};
    return "--expect-version " + VersionShown(*asked) + " does not agree with release " + release.Label +
           ": leave out --expect-version";
}

// The word that takes the last label back, in any case and with blanks
// around it; a scanner can type it from a printed code.
bool IsUndoWord(const std::string& line) {
    std::string word;
    // Blanks inside the word are dropped too, so " Un do" also counts as undo. The cast to
    // unsigned char is needed because tolower is undefined for a negative char, which a byte above
    // 127 can be.
    for (const char c : line)
        if (c != ' ' && c != '\t') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "undo";
}

// The port's device and, for a USB adapter, the adapter, as the operator
// finds them on the bench.
std::string PortShown(const std::string& port) {
    // Falls back to the bare device when the name holds no port number, when no identity can be
    // read, or when the adapter is not a USB one.
    std::string shown = DeviceOf(port);
    if (const std::optional<int32_t> number = PortNumberFromName(port))
        if (const std::optional<PortIdentity> identity = ReadPortIdentity(*number))
            if (identity->IsUsb()) shown += ", " + DescribeAdapter(*identity);
    return shown;
}

// A summary file's field: no tab or line break inside.
std::string Field(std::string text) {
    // Each such character becomes one blank, so a text from outside can neither shift the columns
    // of its row nor split it in two.
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

// Gives an empty string for a name from which no port number can be read.
std::string DeviceOf(const std::string& port) {
    const std::optional<int32_t> number = PortNumberFromName(port);
    return number ? DescribePort(*number) : std::string();
}

// StyleFor must read the member Options here, since the parameter has been moved from by then.
// That holds as long as the class declares Options before Report, because members are initialised
// in the order of their declaration. RunStamp is taken once, so the summary file keeps one name
// for the whole run.
FlashRun::FlashRun(FlashOptions options, Console& console)
    : Options(std::move(options)),
      Terminal(console),
      Report(console.Out, console.Err, StyleFor(Options, console), console.Columns),
      RunStamp(FileStamp(WallClock::now())) {}

FlashRun::~FlashRun() {
    // Its thread wakes this run: gone first.
    Rechecks.reset();
    // The watcher's callback is WantRescan, which locks QueueMutex and sets a flag of this object,
    // so it has to end while those members still exist.
    if (Watcher) Watcher->Stop();
    // Units publish into this run's queue as their sink, so they are destroyed here, before the
    // members behind Publish go.
    for (auto& [index, slot] : Slots) slot->Unit.reset();
}

// The wish is a flag and not a count, so several calls before the loop wakes lead to one rescan.
// The release watch uses the same call to wake the loop for its answer.
void FlashRun::WantRescan() {
    {
        std::lock_guard lock(QueueMutex);
        RescanWanted = true;
    }
    // Notified after the lock is released, so that the woken loop does not at once block on the
    // mutex again.
    QueueChanged.notify_one();
}

// Only queues the event; Handle runs later on the loop's thread, so Slots and Tally need no lock
// of their own.
void FlashRun::Publish(UnitEvent event) {
    {
        std::lock_guard lock(QueueMutex);
        Queue.push_back(std::move(event));
    }
    QueueChanged.notify_one();
}

// Normally just raises the flag, which the loop, the image check and the label input look at. At
// the confirmation prompt nobody would look, because getline blocks there, so the run is summed up
// and the process ended on the spot.
void FlashRun::RequestStop() {
    {
        std::lock_guard lock(QueueMutex);
        StopWanted = true;
    }
    QueueChanged.notify_one();
    if (AtPrompt.load()) {
        Terminal.Err << std::endl;
        Report.Summary(Tally, ExitInterrupted);
        // _Exit skips destructors and exit handlers, which must not run while another thread may
        // still sit in getline on the same objects.
        std::_Exit(ExitInterrupted);
    }
}

bool FlashRun::StopRequested() {
    std::lock_guard lock(QueueMutex);
    return StopWanted;
}

// Runs CheckImage with a callback that both draws the progress and decides whether to go on:
// returning false after a stop request breaks off the reading, and the caller then sees
// Interrupted.
ImageCheck FlashRun::Check() {
    using namespace std::chrono;
    const Clock::time_point began = Clock::now();
    Clock::time_point shown{};
    bool showing = false;
    ImageCheck check = CheckImage(
        Options.ImagePath, Options.ProductIndex, Options.ExpectedSha256, [&](uint64_t done, uint64_t total) {
            // Nothing is drawn in the first second, then at most one update each 200 ms. The
            // percentage is whole-number division, so 3 bytes done of 8 give 300 / 8 = 37, and a
            // total of zero is raised to 1 to avoid dividing by it.
            const Clock::time_point now = Clock::now();
            // A large file takes a while to read: say so on a terminal.
            if (Terminal.OutIsTerminal && now - began >= 1s && now - shown >= 200ms) {
                shown = now;
                showing = true;
                Terminal.Out << '\r' << FlashText(TextFlashChecking)
                             << done * 100 / std::max<uint64_t>(total, 1) << "%" << std::flush;
            }
            return !StopRequested();
        });
    // Goes back to the start of the line and erases to its end, so that the progress text does not
    // stay in front of the next output.
    if (showing) Terminal.Out << "\r\x1b[K" << std::flush;
    return check;
}

// Returns nothing when the run may go on, or else the exit status to end with. The steps are
// ordered so that whatever can refuse the run does so before a port is touched, and the operator's
// confirmation comes last, for an image that has already passed its check.
std::optional<int> FlashRun::Prepare() {
    if (Options.Mode == FlashMode::List) return std::nullopt;
    if (Options.AskUnitId && Options.Mode == FlashMode::Flash) {
        // A label typed before any unit asks belongs to none.
        Input = std::make_unique<InputLines>();
        // Take empties what was typed so far, and those lines are dropped. Input that has ended
        // without a single line can never give a label, so the run is refused at once.
        const bool typed = !Input->Take().empty();
        if (Input->Ended() && !typed) {
            Report.Error(FlashText(TextFlashInputGone));
            return ExitBadUsage;
        }
    }
    if (Options.LogDir) {
        std::error_code error;
        std::filesystem::create_directories(*Options.LogDir, error);
        // A directory that exists already is no error for create_directories, so a log directory
        // can be used again by later runs.
        if (error || !std::filesystem::is_directory(*Options.LogDir)) {
            Report.Error(FlashText(TextFlashLogDirFailed) + *Options.LogDir +
                         (error ? ": " + error.message() : ""));
            return ExitBadUsage;
        }
        // The header is written before any unit starts, so a file that cannot be opened refuses
        // the run instead of losing results later. WriteSummaryRow appends to the same path and
        // must keep this order of columns.
        SummaryPath = *Options.LogDir + "/summary-" + RunStamp + ".tsv";
        std::ofstream summary(*SummaryPath, std::ios::out | std::ios::app);
        summary << "port\tdevice\tfile\tsha256\tstart\tend\tresult\tversion\terror\t"
                   "cause\tproduct\tbytes\ttotal\tattempt\n";
        if (!summary) {
            Report.Error(FlashText(TextFlashLogDirFailed) + *SummaryPath);
            return ExitBadUsage;
        }
    }
    // No unit starts without its record.
    StationRecordsOpening opened = OpenStationRecords(Options);
    // A problem with the options is shown as it is and ends as bad usage; any other gets the
    // journal text in front and its own exit status.
    if (!opened.Problem.empty()) {
        Report.Error(opened.BadUsage ? opened.Problem : FlashText(TextFlashJournalFailed) + opened.Problem);
        return opened.BadUsage ? ExitBadUsage : ExitNoJournal;
    }
    Records = std::move(opened.Records);
    // Applies to an image file named by the operator. With a release, Options.ImagePath is filled
    // in later, by TakeRelease.
    if (Records && Options.Mode == FlashMode::Flash && !Options.Release &&
        !Records->ImageNameProblem(Options.ImagePath).empty()) {
        Report.Error(FlashText(TextFlashImageNameNotUtf8));
        return ExitFileRefused;
    }
    // Has to come before Check, which reads the image path, product and expected hash that
    // TakeRelease puts into Options.
    if (Options.Release)
        if (const std::optional<int> refused = TakeRelease()) return refused;
    if (Options.Mode == FlashMode::Flash) {
        ImageCheck check = Check();
        if (check.Interrupted) {
            Report.Summary(Tally, ExitInterrupted);
            return ExitInterrupted;
        }
        if (!check.Image) {
            Report.Error(check.Error);
            return ExitFileRefused;
        }
        // Shared and const because each unit's plan holds a pointer to it: when a newer image
        // takes its place here, running units keep the one they started with.
        Image = std::make_shared<const CheckedImage>(std::move(*check.Image));
        return Confirm();
    }
    // Reached in modes that write no firmware. Image stays null then, and the later steps accept
    // that.
    return std::nullopt;
}

// Fetches the release and holds it against the product and version the operator asked for. Options
// are changed only after both agree, so a refusal leaves them as given.
std::optional<int> FlashRun::TakeRelease() {
    const StationReleaseFetch fetch = FetchStationRelease(*Options.Release, Options.ReleaseStore);
    if (!fetch.Release) {
        Report.Error(fetch.Problem);
        return fetch.BadUsage ? ExitBadUsage : ExitFileRefused;
    }
    const StationRelease& release = *fetch.Release;
    const std::optional<int> product = ProductIndexFor(release.Product);
    if (!product) {
        Report.Error("release " + release.Label + " is of a product this program does not know");
        return ExitFileRefused;
    }
    // A negative index means that no product was named, and the release then decides it.
    if (Options.ProductIndex >= 0 && Options.ProductIndex != *product) {
        Report.Error("--product " + std::string(Products[static_cast<size_t>(Options.ProductIndex)].Name) +
                     " does not agree with release " + release.Label + ": leave out --product");
        return ExitBadUsage;
    }
    if (const std::string disagrees = VersionDisagrees(Options.VerifyVersion, release); !disagrees.empty()) {
        Report.Error(disagrees);
        return ExitBadUsage;
    }
    // Keeps the operator's own wishes before UseRelease overwrites them in Options. A release
    // taken later is compared with these; compared with Options, it would be measured against the
    // version of the release before it and refused for being newer.
    AskedVersion = Options.VerifyVersion;
    PinnedSha256 = Options.ExpectedSha256;
    Report.Release(release.Label, release.Sha256,
                   release.FromCache ? std::optional(release.StoreProblem) : std::nullopt);
    Options.ProductIndex = *product;
    UseRelease(release);
    return std::nullopt;
}

// Makes a release the source for units started from now on. It sets path, hash, version and the
// texts for record and log, but not Image, which the caller has to check and replace itself.
void FlashRun::UseRelease(const StationRelease& release) {
    Taken = release;
    Options.ImagePath = release.ImagePath;
    // Checked once more as the file is read: the cache is only a folder.
    Options.ExpectedSha256 = PinnedSha256 ? PinnedSha256 : release.Sha256;
    // With verification off, the release's version must not switch it on again.
    if (!Options.VerifyOff) Options.VerifyVersion = release.Version;
    Recorded = RunRelease{release.Label, release.FromCache};
    ReleaseLogLine = release.FromCache ? release.Label + ", from the station's cache: " + release.StoreProblem
                                       : release.Label;
}

// Applies what the release watch has found since the last pass: the release withdrawn, replaced,
// approved again or fetched again. ReleaseRefusal is the outcome that ImageForNextUnit reads;
// while it is set, new units are refused without a look at the file.
void FlashRun::TakeReleaseAnswer() {
    if (!Rechecks) return;
    std::optional<ReleaseAnswer> answer = Rechecks->Take();
    if (!answer || !Taken) return;
    if (answer->Refetched) {
        // Ends the wait that ImageForNextUnit began with Refetch::Asked. A release that came
        // without a usable image counts as failed too, and the problem is kept for the refusal
        // text of the waiting units.
        Refetching = answer->Release && answer->Image ? Refetch::None : Refetch::Failed;
        RefetchProblem = answer->Problem;
        // The store out of reach: the units that waited are refused.
        if (!answer->Release && !answer->NoneApproved) return;
    }
    if (!answer->Release) {
        // A withdrawal is announced once, however often the watch repeats it. A refusal for
        // another cause is replaced by this one.
        if (ReleaseRefusal && ReleaseRefusal->second == ReleaseWithdrawnCause) return;
        const std::string text =
            FlashText(TextFlashReleaseWithdrawn) + Taken->Label + FlashText(TextFlashUnitsRefused);
        ReleaseRefusal.emplace(text, ReleaseWithdrawnCause);
        Report.ReleaseNote(text, ReleaseWithdrawnCause, Taken->Label, std::nullopt);
        return;
    }
    const StationRelease& release = *answer->Release;
    const bool same = release.Label == Taken->Label && release.Sha256 == Taken->Sha256;
    // The same release with no refusal standing is no news. With a refusal standing it goes on,
    // since that is how a release approved again lifts it.
    if (!ReleaseRefusal && same && !answer->Refetched) return;
    // Units already running keep what they were given: their plans hold
    // their own image, record and log line.
    if (same)
        Report.Note(FlashText(TextFlashReleaseFetchedAgain) + release.Label + ", sha256 " + release.Sha256,
                    "release_refetched");
    else
        Report.ReleaseNote(FlashText(TextFlashReleaseChanged) + release.Label + ", sha256 " + release.Sha256,
                           "release_changed", release.Label, release.Sha256);
    UseRelease(release);
    // Compared with AskedVersion, not with Options.VerifyVersion, which UseRelease has just set to
    // this very release's version.
    std::string refused = VersionDisagrees(AskedVersion, release);
    if (refused.empty() && !answer->Image) refused = answer->Problem;
    if (!refused.empty()) {
        Report.Note(refused, "release_refused");
        ReleaseRefusal.emplace(refused, CauseKey(FailureCause::FileRefused));
        return;
    }
    // Lifted only now that version and image have both passed, and the image is replaced in the
    // same step, so no unit can start with the new release's data and the old image.
    ReleaseRefusal.reset();
    Image = std::make_shared<const CheckedImage>(std::move(*answer->Image));
}

// Returns nothing once the operator agrees, or the status to end with. The prompt goes to Err,
// which leaves Out to the run's results.
std::optional<int> FlashRun::Confirm() {
    // The window's warning box, once for every unit of the run.
    Terminal.Err << Text(TextWarning) << ": " << Text(TextKeepPower) << std::endl;
    if (Options.AssumeYes) return std::nullopt;
    // Without a terminal on the input there is nobody to answer, so the run asks for the option
    // instead of reading an answer from a pipe.
    if (!Terminal.InIsTerminal) {
        Report.Error(FlashText(TextFlashNeedsYes));
        return ExitBadUsage;
    }
    Terminal.Err << FlashText(TextFlashConfirm) << std::flush;
    std::string answer;
    // Set before the flag is tested, while RequestStop raises the flag before it reads AtPrompt.
    // Whichever comes first, one side sees the other, so a stop cannot slip in between and leave
    // the run blocked in getline.
    AtPrompt.store(true);
    if (StopRequested()) RequestStop();  // a signal just before the prompt
    // End of input leaves an empty answer, which counts as a no.
    if (!std::getline(Terminal.In, answer)) answer.clear();
    AtPrompt.store(false);
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
    // Trailing blanks and carriage returns are gone by now, so "y \r" agrees, while " y" or "yEs"
    // does not.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes")
        return std::nullopt;
    Report.Error(FlashText(TextFlashNotConfirmed));
    return ExitBadUsage;
}

int FlashRun::ListPorts() {
    const std::vector<std::string> ports = ScanPorts();
    for (const std::string& port : ports) Report.ListedPort(port, DeviceOf(port));
    if (!ports.empty()) return ExitSucceeded;
    Report.Error(FlashText(TextFlashNoPortFound));
    return ExitNoPort;
}

// Decides whether a unit may start now, has to wait, or is refused. It may replace Image with a
// newly checked one, and on a refusal it leaves text and cause in Refusal and RefusalCause for
// RefuseUnit to read.
FlashRun::ImageState FlashRun::ImageForNextUnit() {
    if (ReleaseRefusal) {
        Refusal = ReleaseRefusal->first;
        RefusalCause = ReleaseRefusal->second;
        return ImageState::Refused;
    }
    // Set back to the default, as an earlier release refusal may have left its own cause here.
    RefusalCause = CauseKey(FailureCause::FileRefused);
    if (!Image || StillTheSame(*Image)) return ImageState::Ready;
    // A file still being written is not an image yet: it is taken only once
    // no program holds it open for writing (a copy may stall for seconds
    // with the file open), nothing has written to it for a while, and its
    // check finds it steady.
    WatchImageWriters();
    const bool held = Writers->Writing();
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(FileSystemPath(Options.ImagePath), error);
    // A file last written 1.5 s ago is not quiet yet, one written 2 s ago is. If the time cannot
    // be read, as with a deleted file, the file counts as quiet: CheckImage then gives the reason,
    // where waiting might never end.
    const bool quiet = error || std::filesystem::file_time_type::clock::now() - modified >= ImageSettle;
    if (held || !quiet) {
        if (!AnnouncedSettling) Report.Note(FlashText(TextFlashImageSettling), "image_settling");
        AnnouncedSettling = true;
        // A stalled copy, say: told once, so that the operator knows what
        // the units wait for.
        if (held && quiet && !AnnouncedHeld) Report.Note(FlashText(TextFlashImageHeld), "image_held_open");
        // Falls back to false when the file is written to again or let go, so a second stall is
        // announced as well.
        AnnouncedHeld = held && quiet;
        return ImageState::Settling;
    }
    AnnouncedSettling = false;
    AnnouncedHeld = false;
    ImageCheck check = CheckImage(Options.ImagePath, Options.ProductIndex, Options.ExpectedSha256,
                                  [this](uint64_t, uint64_t) { return !StopRequested(); });
    // The check was broken off by a stop request, which says nothing about the file. The unit is
    // left waiting and the loop stops the run.
    if (check.Interrupted) return ImageState::Settling;
    if (check.Image) {
        Image = std::make_shared<const CheckedImage>(std::move(*check.Image));
        Report.Note(FlashText(TextFlashImageChanged) + Image->Sha256, "image_changed");
        return ImageState::Ready;
    }
    Refusal = check.Error;
    // With a release under watch, a file that fails its check can be fetched again, so the unit
    // waits for that before it is refused. None asks for the fetch, Asked waits, and
    // TakeReleaseAnswer moves the state on to None or Failed.
    if (Rechecks && Taken) {
        switch (Refetching) {
            case Refetch::None:
                Report.Note(FlashText(TextFlashReleaseDamaged) + Options.ImagePath, "release_refetch");
                Rechecks->Refetch();
                Refetching = Refetch::Asked;
                return ImageState::Settling;
            case Refetch::Asked:
                return ImageState::Settling;
            case Refetch::Failed:
                // Reset so that a later unit triggers a new fetch instead of being refused for
                // this old failure.
                Refetching = Refetch::None;
                if (!RefetchProblem.empty()) Refusal += "; " + RefetchProblem;
                break;
        }
    }
    return ImageState::Refused;
}

void FlashRun::WatchImageWriters() {
    // A release taken meanwhile is another file.
    if (Writers && WritersOf == Options.ImagePath) return;
    Writers = std::make_unique<FileWriters>(Options.ImagePath);
    WritersOf = Options.ImagePath;
}

// Builds an Ended event by hand and sends it through Handle, so a refused unit is counted,
// reported and written to the summary the same way as one that ran and failed.
void FlashRun::RefuseUnit(const std::string& port) {
    // Reported as the unit's result: the port is not touched.
    auto slot = std::make_unique<Slot>();
    slot->Plan.Index = NextIndex++;
    slot->Plan.Port = port;
    slot->Plan.Device = DeviceOf(port);
    slot->Label = {port, slot->Plan.Device, {}};
    slot->File = Options.ImagePath;
    UnitEvent event;
    event.Unit = slot->Plan.Index;
    event.Kind = EventKind::Ended;
    event.At = WallClock::now();
    event.Figures.Step = UnitStep::Ended;
    event.Figures.Result = UnitResult::Failed;
    event.Figures.PortOpened = true;  // a refused file is not a port's fault
    event.Figures.Cause = RefusalCause;
    event.Figures.Error = Refusal;
    event.Figures.Began = event.Figures.Ended = event.At;
    if (const std::optional<std::string> path = UnitLogPath(port)) {
        std::ofstream log(*path, std::ios::out | std::ios::app);
        log << UtcText(event.At) << " port: " << port << ", device: " << slot->Plan.Device << '\n'
            << UtcText(event.At) << " image: " << Options.ImagePath << '\n'
            << UtcText(event.At) << " failed: " << Refusal << '\n';
    }
    // Handle finds units by index, so the slot must be in the map first. Its Unit stays null,
    // which is fine because Handle erases the slot again before any loop calls into the units.
    Slots.emplace(event.Unit, std::move(slot));
    Handle(event);
}

// Gives nothing without a log directory. When two attempts on a port share a time stamp, the
// second finds base.log taken and gets base-2.log, the next base-3.log. The name is only chosen
// here; the file is created by whoever writes to it.
std::optional<std::string> FlashRun::UnitLogPath(const std::string& port) const {
    if (!Options.LogDir) return std::nullopt;
    const std::string base = *Options.LogDir + "/" + FileStamp(WallClock::now()) + "-" + port;
    std::string path = base + ".log";
    for (int n = 2; std::filesystem::exists(path); ++n) path = base + "-" + std::to_string(n) + ".log";
    return path;
}

void FlashRun::StartWaitingUnits() {
    if (Waiting.empty()) return;
    // Asked once for the whole batch: while the image settles, the list stays as it is and is
    // tried again on the next pass of the loop.
    const ImageState state = ImageForNextUnit();
    if (state == ImageState::Settling) return;
    std::vector<WaitingUnit> units;
    // Taken out of Waiting before the walk, because StartLabelledUnit may put a port back into it
    // if the image changes again, and that would upset a loop over the same vector.
    units.swap(Waiting);
    for (const WaitingUnit& unit : units) {
        if (state == ImageState::Refused)
            RefuseUnit(unit.Port);
        else
            StartLabelledUnit(unit.Port, false, unit.UnitId);
    }
}

void FlashRun::AskForLabel(const std::string& port) {
    if (std::find(AwaitingLabel.begin(), AwaitingLabel.end(), port) != AwaitingLabel.end()) return;
    AwaitingLabel.push_back(port);
    AskNext();
}

void FlashRun::AskNext() {
    // One question stands at a time, so that a typed line can belong to one port only, the front
    // of AwaitingLabel. Asked is cleared when the question is answered or overtaken by an undo.
    if (Asked || AwaitingLabel.empty()) return;
    Asked = true;
    const std::string& port = AwaitingLabel.front();
    Report.Note(FlashText(TextFlashAskUnitIdOn, {{"port", port}, {"device", PortShown(port)}}),
                "unit_id_wanted", port);
}

void FlashRun::TakeLabels() {
    if (!Input) return;
    for (std::string& line : Input->Take()) {
        // Tested before anything else, so the undo word can never become a unit's label.
        if (IsUndoWord(line))
            UndoLabel();
        else if (!AwaitingLabel.empty())  // a label typed when no unit asked for one belongs to none
            TakeLabel(std::move(line));
    }
    if (!Input->Ended() || StopRequested()) return;
    // No label can come any more: a station left waiting for one would wait for ever.
    Report.Error(FlashText(TextFlashInputEnded));
    // Raises the flag directly and wakes nobody, since this already runs on the loop's thread,
    // which reads the flag on its next pass.
    std::lock_guard lock(QueueMutex);
    StopWanted = true;
}

void FlashRun::TakeLabel(std::string line) {
    // A copy, because the entry is erased further down while the name is still needed. The caller
    // makes sure that the list is not empty.
    const std::string port = AwaitingLabel.front();
    Asked = false;
    if (line.size() > UnitIdMaxBytes) {
        // The same unit is asked again.
        Report.Error(FlashText(TextFlashUnitIdTooLong, {{"port", port},
                                                        {"device", PortShown(port)},
                                                        {"bytes", std::to_string(line.size())},
                                                        {"limit", std::to_string(UnitIdMaxBytes)}}));
        return;
    }
    AwaitingLabel.erase(AwaitingLabel.begin());
    // Enter alone: the unit goes without a label.
    const std::optional<std::string> unitId = line.empty() ? std::nullopt : std::optional(std::move(line));
    const std::string device = PortShown(port);
    if (unitId)
        Report.Note(FlashText(TextFlashUnitIdTaken, {{"port", port}, {"device", device}, {"id", *unitId}}),
                    "unit_id_taken", port, unitId);
    else
        Report.Note(FlashText(TextFlashUnitIdNone, {{"port", port}, {"device", device}}), "unit_id_taken",
                    port);
    if (unitId) {
        // Given before in this run, or waiting to start with it now.
        std::optional<GivenLabel> before;
        if (const auto given = LabelsGiven.find(*unitId); given != LabelsGiven.end()) before = given->second;
        // A label still in its hold overrides one from a unit already started, as it was read
        // later. Either way the repeat is only reported, and the unit is queued with it all the
        // same.
        for (const LabelledUnit& unit : Labelled)
            if (unit.UnitId == unitId) before = GivenLabel{unit.Port, unit.ReadAt};
        if (before)
            Report.Note(FlashText(TextFlashUnitIdRepeated,
                                  {{"id", *unitId}, {"port", before->Port}, {"time", ClockText(before->At)}}),
                        "unit_id_repeated", port, unitId);
    }
    // Two clocks: Clock measures the hold, and WallClock keeps the time of day shown if the label
    // comes up again. As each entry gets the same hold, the list stays sorted by StartsAt, and
    // StartLabelledUnits relies on that when it looks at the front alone.
    Labelled.push_back({port, unitId, Clock::now() + LabelHold, WallClock::now()});
    AskNext();
}

// Takes back the newest label still in its hold, so saying undo twice takes back two. With none
// left it names the unit started last, as too late.
void FlashRun::UndoLabel() {
    if (Labelled.empty()) {
        if (LastStarted)
            Report.Note(FlashText(TextFlashUnitIdTooLate,
                                  {{"port", LastStarted->Port}, {"id", LastStarted->UnitId.value_or("-")}}),
                        "unit_id_not_undone", LastStarted->Port, LastStarted->UnitId);
        return;
    }
    const LabelledUnit unit = Labelled.back();
    Labelled.pop_back();
    Report.Note(FlashText(TextFlashUnitIdUndone, {{"port", unit.Port}, {"id", unit.UnitId.value_or("-")}}),
                "unit_id_undone", unit.Port, unit.UnitId);
    // Asked again at once, ahead of the units that wait.
    AwaitingLabel.insert(AwaitingLabel.begin(), unit.Port);
    // Drops a question open for another port. That port keeps its place right behind this one and
    // is asked again in its turn.
    Asked = false;
    AskNext();
}

void FlashRun::StartLabelledUnits() {
    const Clock::time_point now = Clock::now();
    // A label read at 10.0 s starts its unit on the first pass at or after 13.0 s. The search ends
    // at the first entry not yet due, since those behind it are due later still.
    while (!Labelled.empty() && Labelled.front().StartsAt <= now) {
        const LabelledUnit unit = Labelled.front();
        Labelled.erase(Labelled.begin());
        // Noted at the start and not when the label is read, so a label that was undone does not
        // count as given and can be scanned again without a repeat notice.
        if (unit.UnitId) LabelsGiven[*unit.UnitId] = {unit.Port, unit.ReadAt};
        LastStarted = unit;
        StartLabelledUnit(unit.Port, false, unit.UnitId);
    }
}

void FlashRun::StartUnit(const std::string& port, bool skipIfSilent,
                         const std::optional<std::string>& unitId) {
    // A unit that comes with a label, or a mode that does not flash, goes straight on; the others
    // queue for a question and come back through StartLabelledUnits.
    if (Options.AskUnitId && !unitId && Options.Mode == FlashMode::Flash) {
        AskForLabel(port);
        return;
    }
    StartLabelledUnit(port, skipIfSilent, unitId);
}

// Starts a unit at once, without a label question. In watch mode the image file is looked at
// first, since it may have changed since the last unit, and the port may end up in Waiting or be
// refused instead.
void FlashRun::StartLabelledUnit(const std::string& port, bool skipIfSilent,
                                 const std::optional<std::string>& unitId) {
    if (Options.Watch) {
        switch (ImageForNextUnit()) {
            case ImageState::Ready:
                break;
            case ImageState::Settling:
                // A port waits once at most, even if a rescan brings it up again while the file
                // settles.
                if (std::none_of(Waiting.begin(), Waiting.end(),
                                 [&](const WaitingUnit& unit) { return unit.Port == port; }))
                    Waiting.push_back({port, unitId});
                return;
            case ImageState::Refused:
                RefuseUnit(port);
                return;
        }
    }
    auto slot = std::make_unique<Slot>();
    UnitPlan& plan = slot->Plan;
    // The index is the key in Slots and the number the unit's events carry, and it is not given
    // out twice in a run.
    plan.Index = NextIndex++;
    plan.Port = port;
    plan.Device = DeviceOf(port);
    plan.ProductIndex = Options.ProductIndex;
    plan.Image = Image;
    plan.SkipIfSilent = skipIfSilent;
    plan.AnswerWithin = AnswerWithin;
    plan.Timeout = Options.Timeout;
    plan.VerifyVersion = Options.VerifyVersion;
    plan.LogPath = UnitLogPath(port);
    plan.Release = ReleaseLogLine;
    if (Records)
        plan.Record =
            Records->NewAttempt(port, plan.Device, Options.ProductIndex, Image.get(), unitId, Recorded);
    slot->Label = {port, plan.Device, Image ? Image->Sha256 : std::string()};
    slot->File = Image ? Image->Path : std::string();
    UnitEventSink& sink = *this;
    slot->Unit = std::make_unique<FlashUnit>(plan, sink);
    FlashUnit& unit = *slot->Unit;
    // In the map before Start, because Handle drops events whose index it cannot find. Moving the
    // pointer does not move the unit, so the reference above stays good.
    Slots.emplace(plan.Index, std::move(slot));
    unit.Start();
}

bool FlashRun::PortBusy(const std::string& port) const {
    if (std::find(AwaitingLabel.begin(), AwaitingLabel.end(), port) != AwaitingLabel.end()) return true;
    if (std::any_of(Labelled.begin(), Labelled.end(),
                    [&](const LabelledUnit& unit) { return unit.Port == port; }))
        return true;
    return std::any_of(Slots.begin(), Slots.end(),
                       [&](const auto& entry) { return entry.second->Plan.Port == port; });
}

// Compares the ports now present with KnownPorts and starts a unit for each one that is new or was
// plugged in again. The first scan only fills KnownPorts, so that what is already on the bench is
// not taken for newly plugged in.
void FlashRun::Rescan(bool first) {
    const std::vector<std::string> found =
        ScanPorts([this](const std::string& path) { return Probes(path); });
    const std::set<std::string> present(found.begin(), found.end());
    for (const std::string& port : found) {
        const std::optional<int32_t> number = PortNumberFromName(port);
        const std::optional<std::string> path = number ? ResolvePortPath(*number) : std::nullopt;
        const std::optional<std::string> node = path ? PortEntryOf(*path) : std::nullopt;
        const auto known = KnownPorts.find(port);
        if (known != KnownPorts.end()) {
            // The same unit, or one still being flashed: a changed node is
            // taken up once that unit has ended.
            if (!node || !known->second || *node == *known->second || PortBusy(port)) continue;
            // Stored only now that the port is free. While it was busy the old node stayed in
            // place, so the difference is still there for the rescan that Handle asks for at the
            // unit's end.
            known->second = node;
        } else {
            KnownPorts.emplace(port, node);
        }
        if (first) continue;
        Report.Note(FlashText(TextFlashPortAppeared) + port, "port_appeared", port);
        StartUnit(port, false, std::nullopt);
    }
    for (auto known = KnownPorts.begin(); known != KnownPorts.end();) {
        // A port held by one of our units may not open for the scan: it has
        // not gone anywhere.
        if (present.count(known->first) > 0 || PortBusy(known->first)) {
            ++known;
            continue;
        }
        Report.Note(FlashText(TextFlashPortWentAway) + known->first, "port_gone", known->first);
        Waiting.erase(std::remove_if(Waiting.begin(), Waiting.end(),
                                     [&](const WaitingUnit& unit) { return unit.Port == known->first; }),
                      Waiting.end());
        if (!AwaitingLabel.empty() && AwaitingLabel.front() == known->first) Asked = false;
        AwaitingLabel.erase(std::remove(AwaitingLabel.begin(), AwaitingLabel.end(), known->first),
                            AwaitingLabel.end());
        Labelled.erase(std::remove_if(Labelled.begin(), Labelled.end(),
                                      [&](const LabelledUnit& unit) { return unit.Port == known->first; }),
                       Labelled.end());
        // Erased last, since the steps above still read the name from this entry; erase returns
        // the next one to go on with.
        known = KnownPorts.erase(known);
        AskNext();
    }
}

// Starts the first units and then loops until the units are done or, in watch mode, until a stop
// is asked for. Returns the exit status of the run.
int FlashRun::Execute() {
    if (Options.Mode == FlashMode::List) return ListPorts();
    // Stopped before the first unit: none is touched.
    if (StopRequested()) {
        Report.Summary(Tally, ExitInterrupted);
        return ExitInterrupted;
    }

    if (Options.Watch) {
        // Watching first, so that nothing plugged in meanwhile is missed.
        Watcher = std::make_unique<PortWatcher>([this] { WantRescan(); });
        // When the watcher cannot start, Watching is false and the loop scans on a timer instead.
        Watching = Watcher->Start();
        // And the file's writers from the start, for what inotify can tell.
        if (Options.Mode == FlashMode::Flash) WatchImageWriters();
        Rescan(true);
        Report.Note(FlashText(TextFlashWatching), "watching");
        // A station runs for a shift: a release retired or approved
        // meanwhile reaches the units that start after it.
        if (Taken)
            Rechecks = std::make_unique<ReleaseWatch>(*Options.Release, Options.ReleaseStore,
                                                      Options.ProductIndex, PinnedSha256, *Taken,
                                                      ReleaseWatch::Period(), [this] { WantRescan(); });
        // --all: the units already on the bench too, each once it answers.
        if (Options.AllPorts)
            for (const auto& [port, node] : KnownPorts) StartUnit(port, true, std::nullopt);
    } else if (Options.AllPorts) {
        const std::vector<std::string> found = ScanPorts();
        if (found.empty()) {
            Report.Error(FlashText(TextFlashNoPortFound));
            return ExitNoPort;
        }
        // With all ports taken, many may have nothing attached, so a silent one is skipped. A port
        // named by the operator, below, gets no such leave.
        for (const std::string& port : found) StartUnit(port, true, std::nullopt);
    } else {
        for (const std::string& port : Options.Ports) StartUnit(port, false, Options.UnitId);
    }

    Clock::time_point lastCheck = Clock::now();
    Clock::time_point lastScan = lastCheck;
    Clock::time_point lastDraw{};
    for (;;) {
        std::vector<UnitEvent> events;
        bool stop = false;
        bool rescan = false;
        {
            std::unique_lock lock(QueueMutex);
            // Wakes early for news and at the latest after 100 ms, so that deadlines, holds and
            // the live lines move on without events. The condition is tested under the lock, so a
            // wish raised before the wait is not lost.
            QueueChanged.wait_for(lock, DrawPeriod,
                                  [&] { return !Queue.empty() || StopWanted || RescanWanted; });
            // Swapped out so that the events are handled without the lock. Units can go on
            // publishing meanwhile, and Handle can call WantRescan, which takes the same mutex and
            // would otherwise deadlock.
            events.swap(Queue);
            stop = StopWanted;
            rescan = RescanWanted;
            RescanWanted = false;
        }
        // Handled before the stop is acted on, so units that have already ended keep their real
        // results.
        for (const UnitEvent& event : events) Handle(event);
        if (stop) {
            StopAll();
            break;
        }
        // The slots of ended units were erased just above, so an empty map means that no unit is
        // left to wait for. In watch mode it only means that the bench is idle.
        if (!Options.Watch && Slots.empty()) break;

        const Clock::time_point now = Clock::now();
        if (now - lastCheck >= CheckPeriod) {
            lastCheck = now;
            for (const auto& [index, slot] : Slots) slot->Unit->Check();
            TickRecords();
        }
        // Before the ports are looked at: a unit that appears now gets the
        // release the store approves now.
        TakeReleaseAnswer();
        // Without a watcher, the passes of about 100 ms add up to a scan roughly each half second.
        // A wake from WantRescan scans at once and starts that period anew.
        if (Options.Watch && (rescan || (!Watching && now - lastScan >= ScanPeriod))) {
            lastScan = now;
            Rescan(false);
        }
        // Labels are read before the due units are started, so an undo that arrives in the same
        // pass as the end of its hold still wins.
        TakeLabels();
        StartLabelledUnits();
        StartWaitingUnits();
        if (now - lastDraw >= DrawPeriod) {
            lastDraw = now;
            DrawLive();
        }
    }

    Rechecks.reset();
    // Must come before Status, which reads the OwnRecordsRefused set there.
    CloseRecords();
    const int status = Status();
    if (status == ExitUnitFailed && Options.ExpectUnits && Tally.Answered < *Options.ExpectUnits)
        Report.Error(FlashText(TextFlashTooFewUnits) + std::to_string(*Options.ExpectUnits) +
                     FlashText(TextFlashUnitsAnswered) + std::to_string(Tally.Answered));
    // If ports were tried but skipped as silent, the message says that no unit answered rather
    // than that no port opened.
    if (status == ExitNoPort)
        Report.Error(FlashText(Options.AllPorts && Tally.Skipped > 0 ? TextFlashNoUnitAnswered
                                                                     : TextFlashNoPortOpened));
    Report.Summary(Tally, status);
    return status;
}

// Runs on the loop's thread for each event. For an Ended one it closes the record, reports,
// counts, writes the summary row and then frees the slot; an event for a slot already gone is
// ignored.
void FlashRun::Handle(const UnitEvent& event) {
    const auto found = Slots.find(event.Unit);
    if (found == Slots.end()) return;
    Slot& slot = *found->second;
    // A reference into the slot, as is slot itself, so whatever reads them has to stand before the
    // erase at the end.
    const std::shared_ptr<UnitRecord>& record = slot.Plan.Record;
    const bool recorded = event.Kind == EventKind::Ended && record && record->HasBegun();
    // In the journal before the result is shown; an end the journal cannot
    // take now is written as soon as it can be.
    if (recorded && !record->Finish()) Records->Keep(record);
    Report.Event(event, slot.Label);
    if (event.Kind != EventKind::Ended) return;
    if (recorded) Report.Attempt(record->Json(), slot.Label);
    Count(event.Figures, slot.Plan.Port);
    WriteSummaryRow(slot, event.Figures);
    // Its threads go now.
    Slots.erase(found);
    // A unit put in its place while it was being flashed is taken up now.
    if (Options.Watch) WantRescan();
}

void FlashRun::Count(const UnitFigures& figures, const std::string& port) {
    switch (figures.Result) {
        case UnitResult::Succeeded:
            ++Tally.Succeeded;
            break;
        case UnitResult::Failed:
            ++Tally.Failed;
            Tally.FailedPorts.push_back(port);
            // Counted apart so that Status can tell a run in which no port opened from one in
            // which units failed.
            if (!figures.PortOpened) ++NeverOpened;
            break;
        // A unit that ended without any result is counted as stopped, so that no unit drops out of
        // the tally.
        case UnitResult::Stopped:
        case UnitResult::None:
            ++Tally.Stopped;
            break;
        case UnitResult::Skipped:
            ++Tally.Skipped;
            Tally.SkippedPorts.push_back(port);
            break;
    }
    // Independent of the result: a unit that answered and then failed still counts toward the
    // number of expected units.
    if (figures.Answered) ++Tally.Answered;
}

void FlashRun::TickRecords() {
    if (!Records) return;
    for (const std::string& news : Records->Tick()) Report.Note(news, "report");
}

void FlashRun::CloseRecords() {
    if (!Records) return;
    for (const std::string& news : Records->Close()) Report.Note(news, "report");
    // Read after Close and before the reset, as Status needs it when the records are gone.
    OwnRecordsRefused = Records->OwnRecordsRefused();
    Records.reset();
}

void FlashRun::StopAll() {
    Stopped = true;
    Report.Note(FlashText(TextFlashStopping), "stopping");
    // Two passes, so that each unit has been told to stop before the first is closed and none
    // keeps working while another is being closed.
    for (const auto& [index, slot] : Slots) slot->Unit->Interrupt();
    for (const auto& [index, slot] : Slots) slot->Unit->Close();
    std::vector<UnitEvent> events;
    {
        std::lock_guard lock(QueueMutex);
        // The loop has ended, so the last results are collected here. They are handled after both
        // passes because Handle erases from Slots, which would break a loop running over it.
        events.swap(Queue);
    }
    for (const UnitEvent& event : events) Handle(event);
}

void FlashRun::DrawLive() {
    std::vector<std::pair<UnitLabel, UnitFigures>> running;
    for (const auto& [index, slot] : Slots) running.emplace_back(slot->Label, slot->Unit->Figures());
    Report.Live(running);
}

// The order of the tests is the order of precedence. An interrupted run says so whatever its units
// did, a missing port comes before failed units, and refused records show only in a run that would
// otherwise have succeeded.
int FlashRun::Status() const {
    if (Stopped) return ExitInterrupted;
    const int considered = Tally.Succeeded + Tally.Failed + Tally.Stopped;
    // Skipped ports are left out: five skipped and nothing else gives 0 and ends as no port, and
    // so do two failures of which neither opened its port. One success beside them makes 3 against
    // 2, and the run goes on to count as a unit failure.
    if (considered == 0 || NeverOpened == considered) return ExitNoPort;
    // With 4 units expected and 3 answered the run fails, even if those 3 succeeded.
    if (Options.ExpectUnits && Tally.Answered < *Options.ExpectUnits) return ExitUnitFailed;
    if (Tally.Failed > 0) return ExitUnitFailed;
    return OwnRecordsRefused ? ExitNoJournal : ExitSucceeded;
}

void FlashRun::WriteSummaryRow(const Slot& slot, const UnitFigures& figures) {
    if (!SummaryPath) return;
    // Opened and closed for each row, so the rows of ended units are in the file even if the run
    // is cut short later.
    std::ofstream summary(*SummaryPath, std::ios::out | std::ios::app);
    std::error_code error;
    const std::string file = slot.File.empty()
                                 ? std::string()
                                 : std::filesystem::absolute(FileSystemPath(slot.File), error).string();
    const Product* product = ProductAt(Options.ProductIndex);
    // One value for each column of the header in Prepare, in the same order. What is not known
    // stays an empty field, such as the hash of a refused unit, so the columns behind it keep
    // their places.
    summary << Field(slot.Plan.Port) << '\t' << Field(slot.Plan.Device) << '\t' << Field(file) << '\t'
            << slot.Label.Sha256 << '\t' << UtcText(figures.Began) << '\t' << UtcText(figures.Ended) << '\t'
            << ResultKey(figures.Result) << '\t' << (figures.Version ? VersionText(*figures.Version) : "")
            << '\t' << Field(figures.Error) << '\t' << figures.Cause << '\t' << (product ? product->Name : "")
            << '\t' << figures.Bytes << '\t' << figures.Total << '\t'
            << (slot.Plan.Record && slot.Plan.Record->HasBegun() ? slot.Plan.Record->Json() : "") << '\n';
}

}  // namespace pellor::flash
