/*
 * Takes one unit from opening its port to its result: connect, read the version, download, wait
 * out the upgrade and, if asked, read the version back. Each step is started by the session event
 * that ends the one before, while Check, which has to be called again and again, supplies the time
 * limits. That work is handed to Host; other threads see only the copy of the figures kept under
 * FiguresMutex. Finish fixes the first result and ignores later ones, then Conclude shuts the
 * session down and publishes Ended once.
 */
#include "flash_unit.h"

#include <utility>

#include "flash_texts.h"
#include "pellor_version.h"
#include "port_names.h"
#include "products.h"
#include "reporter.h"
#include "system_error_text.h"
#include "text_ids.h"
#include "text_table.h"
#include "time_text.h"

namespace pellor::flash {
namespace {

// Progress events at most this often; the last block always has one.
constexpr std::chrono::seconds ProgressEventPeriod{1};

// The result's causes that are pellor-flash's own; the engine names the rest.
constexpr char CauseNoResponse[] = "no_response";
// Goes with a skipped result, for a scanned port where nothing answered; no_response goes with a
// failed one.
constexpr char CauseNoAnswer[] = "no_answer";
constexpr char CausePortFault[] = "port_fault";
constexpr char CauseInterrupted[] = "interrupted";
// Kept apart from a plain interruption because the unit already holds the whole image and may
// finish reprogramming without us.
constexpr char CauseInterruptedConfirmed[] = "interrupted_after_confirm";
constexpr char CauseJournalFailed[] = "journal_failed";
constexpr char CauseVersionMismatch[] = "version_mismatch";
constexpr char CauseVersionUnread[] = "version_unread";

// A unit restarting may take its line down: the port is opened again at
// most this often until it answers.
constexpr std::chrono::seconds ReopenPeriod{1};

// A port error box's text on one line: "WARNING: WriteFile() Failed with
// the following error: Input/output error Port: 3".
std::string OneLine(const std::string& text) {
    // Line breaks become spaces, and a space is dropped at the start or after another space, so
    // "A\r\n B" comes out as "A B".
    std::string line;
    for (const char c : text) {
        const char next = (c == '\n' || c == '\r') ? ' ' : c;
        if (next == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += next;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// A port's fault for the log and the result: the window's box on one line,
// but a device that hung up (a unit restarting, a cable pulled) in words of
// its own, as the box names a Win32 call on every system.
std::string FaultText(const UpdateEvent& event) {
    if (!event.Fault.DeviceGone) return OneLine(event.Detail);
    return FlashText(TextFlashUnitHungUp, {{"reason", OneLine(SystemErrorText(event.Fault.Error))}});
}

// Why the session refused or could not read the file, in pellor-flash's words.
std::string FileFailureText(const UpdateEvent& event, const std::string& why) {
    switch (event.Refusal) {
        case FileRefusal::WrongProduct:
            return FlashText(TextFlashWrongName) + event.Path;
        case FileRefusal::Empty:
            return FlashText(TextFlashFileEmpty) + event.Path;
        case FileRefusal::TooLarge:
            return FlashText(TextFlashFileTooLarge) + event.Path;
        // Here the reason comes with the event itself; the general case at the end uses the
        // caller's, which is the firmware's last error.
        case FileRefusal::CannotOpen:
            return FlashText(TextFlashFileUnreadable) + event.Path +
                   (event.Detail.empty() ? std::string() : " (" + event.Detail + ")");
        case FileRefusal::NoFile:
        case FileRefusal::None:
            break;
    }
    return FlashText(TextFlashFileUnreadable) + event.Path + (why.empty() ? std::string() : " (" + why + ")");
}

}  // namespace

// The word that opens the last line of a unit's log. A unit without a result gives "running".
const char* ResultKey(UnitResult result) {
    switch (result) {
        case UnitResult::Succeeded:
            return "succeeded";
        case UnitResult::Failed:
            return "failed";
        case UnitResult::Stopped:
            return "stopped";
        case UnitResult::Skipped:
            return "skipped";
        case UnitResult::None:
            break;
    }
    return "running";
}

FlashUnit::FlashUnit(UnitPlan plan, UnitEventSink& sink)
    : Planned(std::move(plan)), Sink(sink), Session(*this, Host, *this, Assembler) {
    // Appending keeps what the file already holds. A log that does not open does not stop the
    // unit: the header and each later line are then left out.
    if (Planned.LogPath) Log.open(*Planned.LogPath, std::ios::out | std::ios::app);
    WriteHeader();
    if (Planned.Record) Session.AddObserver(*Planned.Record);
    Session.AddObserver(*this);
}

// Close comes first because it needs Host to run the ending. A unit that had not ended publishes
// Ended from here, so the sink has to outlive it.
FlashUnit::~FlashUnit() {
    Close();
    Host.Stop();
}

// Begin runs on Host like Check, Interrupt and Close, which is why they read Result and Step
// without a lock.
void FlashUnit::Start() {
    Host.Post([this] { Begin(); });
}

void FlashUnit::Check() {
    Host.Post([this] {
        if (Result != UnitResult::None) return;
        // Before the limits are compared, so that a reply that came in since the last check
        // counts.
        RefreshCounts();
        const Clock::time_point now = Clock::now();
        // Measured from the start of the step alone, and only for scanned ports.
        if (Planned.SkipIfSilent && Step == UnitStep::Connecting &&
            now - StepStarted >= Planned.AnswerWithin) {
            Finish(UnitResult::Skipped, CauseNoAnswer, FlashText(TextFlashNoAnswer));
            return;
        }
        if (Step == UnitStep::Verifying) {
            // Replies do not extend this wait: a restarted unit that keeps talking but never gives
            // its version still ends after Timeout.
            if (now - StepStarted >= Planned.Timeout) {
                Finish(UnitResult::Failed, CauseVersionUnread,
                       FlashText(TextFlashVersionUnread) + std::to_string(Planned.Timeout.count()) +
                           FlashText(TextFlashSeconds));
            } else if (LineLost && now - LastReopen >= ReopenPeriod) {
                AskVersionAgain();
            }
            return;
        }
        // Opening and Upgrading are left out: a unit that reprograms itself may be silent for
        // long, and that is no failure.
        const bool replyDue = Step == UnitStep::Connecting || Step == UnitStep::QueryingVersion ||
                              Step == UnitStep::Downloading;
        // The later of the two starts the wait. With a Timeout of 30 s, a step entered at 100 s
        // and the last reply at 95 s, the unit fails at 130 s; a reply noticed at 120 s moves that
        // to 150 s.
        if (replyDue && now - std::max(StepStarted, LastValidReply) >= Planned.Timeout)
            Finish(UnitResult::Failed, CauseNoResponse,
                   FlashText(TextFlashNoValidReply) + std::to_string(Planned.Timeout.count()) +
                       FlashText(TextFlashSeconds));
    });
}

// Sets the result but leaves the session open, as Finish is told not to conclude; the Ended event
// comes once Close is called.
void FlashUnit::Interrupt() {
    Host.Call([this] {
        if (Result != UnitResult::None) return;
        const bool confirmed = Step == UnitStep::Upgrading || Step == UnitStep::Verifying;
        // Nothing more goes out: unlike the window's Stop downloading, the
        // frame in flight is not sent again.
        if (Step == UnitStep::Downloading || confirmed) Session.HaltDownloading();
        if (confirmed)
            Finish(UnitResult::Stopped, CauseInterruptedConfirmed, FlashText(TextFlashStoppedConfirmed),
                   false);
        else
            Finish(UnitResult::Stopped, CauseInterrupted, FlashText(TextFlashInterrupted), false);
    });
}

// Ends the unit whatever its state: one still running is marked interrupted first, one with a
// result keeps it. Calling it again does nothing more.
void FlashUnit::Close() {
    Host.Call([this] {
        if (Result == UnitResult::None)
            Finish(UnitResult::Stopped, CauseInterrupted, FlashText(TextFlashInterrupted));
        Conclude();
    });
}

// A copy taken under the lock, so that a caller on another thread sees figures that belong
// together.
UnitFigures FlashUnit::Figures() const {
    std::lock_guard lock(FiguresMutex);
    return Current;
}

void FlashUnit::Begin() {
    {
        // The block ends the lock before Enter, which takes FiguresMutex itself.
        std::lock_guard lock(FiguresMutex);
        Current.Began = WallClock::now();
    }
    // Set before the port is opened, because a port fault meanwhile is judged by the step: in
    // Opening a scanned port is skipped, later it fails.
    Enter(UnitStep::Opening);
    // A scanned port is only a unit once it answers: its start is recorded then.
    if (!Planned.SkipIfSilent && !RecordStart()) return;
    // A refusal, and why, arrives as the session's event.
    const bool opened = Session.OpenComm(Planned.Port);
    // An event during the opening may have finished the unit already; its reason is more exact
    // than the general one below.
    if (Result != UnitResult::None) return;
    if (!opened) {
        Finish(UnitResult::Failed, CauseKey(FailureCause::PortOpenFailed),
               FlashText(TextFlashCannotOpenPort) + Text(TextPortOpenFailed));
        return;
    }
    {
        std::lock_guard lock(FiguresMutex);
        Current.PortOpened = true;
    }
    // Entered before the command goes out: a Connected event in any step but this one or Verifying
    // is dropped.
    Enter(UnitStep::Connecting);
    Session.ConnectAntenna();
}

// Returns whether the unit may go on. An empty answer from the record means it has begun;
// otherwise the unit fails here, so that no flashing goes on without a record. Scanned ports come
// here only after they answer, the others before their port is opened.
bool FlashUnit::RecordStart() {
    if (!Planned.Record) return true;
    const std::string problem = Planned.Record->Begin();
    if (problem.empty()) return true;
    WriteLog(FlashText(TextFlashJournalFailed) + problem);
    {
        // Not the port's fault: the run's status is a unit's failure.
        std::lock_guard lock(FiguresMutex);
        Current.PortOpened = true;
    }
    Finish(UnitResult::Failed, CauseJournalFailed, FlashText(TextFlashJournalFailed) + problem);
    return false;
}

void FlashUnit::Enter(UnitStep step) {
    Step = step;
    StepStarted = Clock::now();
    std::lock_guard lock(FiguresMutex);
    Current.Step = step;
}

void FlashUnit::StartDownload() {
    // This was posted, so the unit may have been stopped before it ran. The image is known to be
    // there, as the version's handler posts this only when one is planned.
    if (Result != UnitResult::None) return;
    Enter(UnitStep::Downloading);
    // Every byte sent must be a byte of the image checked: were the file
    // written to meanwhile, the antenna is never told the image is complete.
    Session.ExpectImageDigest(Planned.Image->Digest);
    // The digest is set first and the download started last, so that the check covers the sending
    // from its first byte.
    Session.OpenFirmwareFile();
    Session.StartDownloading();
}

void FlashUnit::StartVerifying() {
    if (Result != UnitResult::None) return;
    Enter(UnitStep::Verifying);
    Publish(EventKind::Notice, FlashText(TextFlashVerifying));
    // The line may have been lost during the upgrade; this call then opens the port again before
    // it asks.
    AskVersionAgain();
}

void FlashUnit::AskVersionAgain() {
    // Stamped before the attempt, whether or not it works, so that Check waits a full ReopenPeriod
    // before the next one.
    LastReopen = Clock::now();
    if (LineLost) {
        // Cleared before the port is opened, as events during the opening may set it again; the
        // test further down relies on that.
        LineLost = false;
        Session.CloseComm();
        if (!Session.OpenComm(Planned.Port)) {
            // No result yet: the flag makes Check try again, until the port opens or Timeout ends
            // the step.
            LineLost = true;
            return;
        }
    }
    if (Result != UnitResult::None || LineLost) return;
    // A silent unit is sent Connect Antenna again and again by the engine's
    // resends until it answers, or Timeout ends the wait.
    Session.ConnectAntenna();
}

void FlashUnit::OnVersionAfter(uint32_t version) {
    RefreshCounts();
    {
        std::lock_guard lock(FiguresMutex);
        Current.VersionAfter = version;
    }
    Publish(EventKind::Notice, FlashText(TextFlashVersionAfter) + VersionShown(version));
    // Only the exact version will do, so a newer one fails too. VerifyVersion has a value here,
    // because Verifying is entered only when it is set.
    if (version == *Planned.VerifyVersion) {
        Finish(UnitResult::Succeeded, {}, {});
        return;
    }
    Finish(UnitResult::Failed, CauseVersionMismatch,
           FlashText(TextFlashVersionMismatch) + VersionShown(version) + FlashText(TextFlashVersionExpected) +
               VersionShown(*Planned.VerifyVersion));
}

std::optional<std::string> FlashUnit::ChooseFile(const std::string&) {
    // A run without an image only reads versions and has no file to offer.
    if (Planned.Image == nullptr) return std::nullopt;
    return Planned.Image->Path;
}

// Notes the time when the count of valid replies has moved: from 4 to 6 it stamps LastValidReply
// once. That is the moment the change is noticed, not when the reply came, so calls must be
// frequent enough for the timeout.
void FlashUnit::RefreshCounts() {
    const UpdateController::ExchangeCounts& counts = Session.Updater().Counts();
    if (counts.ValidReplies != ValidRepliesSeen) {
        ValidRepliesSeen = counts.ValidReplies;
        LastValidReply = Clock::now();
    }
    std::lock_guard lock(FiguresMutex);
    Current.Resends = counts.Resends;
    Current.FReplies = counts.FReplies;
}

void FlashUnit::OnUpdateEvent(const UpdateEvent& event) {
    // Taken before the result is tested, because the box for this fault may still have to be
    // logged after the unit has finished.
    if (event.Kind == UpdateEventKind::PortFault) FaultWords = FaultText(event);
    // From here on the result stands, and late events change neither the figures nor the step.
    if (Result != UnitResult::None) return;
    switch (event.Kind) {
        case UpdateEventKind::PortOpened:
            Publish(EventKind::Opened,
                    FlashText(TextFlashOpened) + std::to_string(event.BaudRate) + FlashText(TextFlashBaud));
            break;
        case UpdateEventKind::Connected:
            if (Step == UnitStep::Verifying) {
                Host.Post([this] {
                    // Tested again because the step may have ended between the posting and this
                    // call.
                    if (Result == UnitResult::None && Step == UnitStep::Verifying)
                        Session.GetFirmwareVersion();
                });
                break;
            }
            if (Step != UnitStep::Connecting) break;
            RefreshCounts();
            {
                std::lock_guard lock(FiguresMutex);
                Current.Answered = true;
            }
            Publish(EventKind::Connected, FlashText(TextFlashConnected));
            // If the record cannot begin, the unit has just failed and must not be asked for its
            // version.
            if (Planned.SkipIfSilent && !RecordStart()) break;
            // Asked once the S reply's handler has finished, as a click would be.
            Host.Post([this] {
                if (Result != UnitResult::None) return;
                Enter(UnitStep::QueryingVersion);
                Session.GetFirmwareVersion();
            });
            break;
        case UpdateEventKind::VersionRead:
            if (Step == UnitStep::Verifying) {
                OnVersionAfter(event.Version);
                break;
            }
            if (Step != UnitStep::QueryingVersion) break;
            RefreshCounts();
            {
                std::lock_guard lock(FiguresMutex);
                Current.Version = event.Version;
            }
            Publish(EventKind::Version, FlashText(TextFlashVersion) + VersionShown(event.Version));
            // Without an image, reading the version was the whole job.
            if (Planned.Image == nullptr)
                Finish(UnitResult::Succeeded, {}, {});
            else
                Host.Post([this] { StartDownload(); });
            break;
        case UpdateEventKind::DownloadStarted:
            RefreshCounts();
            {
                std::lock_guard lock(FiguresMutex);
                Current.Total = event.Length;
                Current.Bytes = 0;
                Current.DownloadStarted = Clock::now();
            }
            // Counts as the last progress, so the first Progress event comes a second after the
            // start at the earliest, unless the last block is sooner.
            LastProgressEvent = Clock::now();
            Publish(EventKind::Download,
                    FlashText(TextFlashDownloading) + std::to_string(event.Length) + Text(TextBytes));
            break;
        case UpdateEventKind::BlockAcknowledged: {
            RefreshCounts();
            {
                std::lock_guard lock(FiguresMutex);
                Current.Bytes = event.Bytes;
            }
            const Clock::time_point now = Clock::now();
            // Blocks confirmed 0.4, 0.9 and 1.2 s after the last event publish once, at 1.2 s. The
            // figures are updated for each block all the same.
            if (event.Block == event.Blocks || now - LastProgressEvent >= ProgressEventPeriod) {
                LastProgressEvent = now;
                Publish(EventKind::Progress);
            }
            break;
        }
        case UpdateEventKind::FReply:
            RefreshCounts();
            Publish(EventKind::Notice, FlashText(TextFlashCrcResent));
            break;
        case UpdateEventKind::NoResponse:
            RefreshCounts();
            Publish(EventKind::Notice, FlashText(TextFlashSilenceResent));
            break;
        case UpdateEventKind::ImageConfirmed:
            RefreshCounts();
            {
                std::lock_guard lock(FiguresMutex);
                Current.ImageConfirmed = true;
                Current.Bytes = event.Bytes;
                Current.DownloadEnded = Clock::now();
            }
            // Before the event is published, so that its figures show the new step. From here a
            // lost line no longer fails the unit.
            Enter(UnitStep::Upgrading);
            Publish(EventKind::Upgrading, FlashText(TextFlashConfirmed));
            break;
        case UpdateEventKind::UpgradeDone:
            // With a version to verify, the end of the upgrade is not yet success; only the
            // version read back decides.
            if (Planned.VerifyVersion)
                Host.Post([this] { StartVerifying(); });
            else
                Finish(UnitResult::Succeeded, {}, {});
            break;
        case UpdateEventKind::PortFault:
            // The antenna has the whole image and reprograms itself; one that
            // restarts its line meanwhile has not failed, as the window would
            // go on to report success all the same.
            if (Step == UnitStep::Upgrading || Step == UnitStep::Verifying) {
                LineLost = true;
                Publish(EventKind::Notice, FlashText(TextFlashPortLost) + FaultWords);
                break;
            }
            Finish(
                Step == UnitStep::Opening && Planned.SkipIfSilent ? UnitResult::Skipped : UnitResult::Failed,
                CausePortFault, FlashText(TextFlashPortLost) + FaultWords);
            break;
        case UpdateEventKind::Failed:
            OnFailure(event);
            break;
        // Named one by one instead of by a default, so that a compiler which warns of unhandled
        // values points here when a kind is added.
        case UpdateEventKind::PortClosed:
        case UpdateEventKind::Connecting:
        case UpdateEventKind::FileOpened:
        case UpdateEventKind::FileClosed:
        case UpdateEventKind::LengthAccepted:
        case UpdateEventKind::Resend:
        case UpdateEventKind::UpgradeProgress:
        case UpdateEventKind::Stopped:
            break;
    }
}

void FlashUnit::OnFailure(const UpdateEvent& event) {
    const char* cause = CauseKey(event.Cause);
    // A restarting unit's line may come and go: asked again until Timeout.
    if (Step == UnitStep::Verifying &&
        (event.Cause == FailureCause::PortOpenFailed || event.Cause == FailureCause::MonitorFailed ||
         event.Cause == FailureCause::LinkLost || event.Cause == FailureCause::PortNotOpen)) {
        // Check sees the flag and opens the port again. Other causes go on to the switch and end
        // the unit even while verifying.
        LineLost = true;
        return;
    }
    switch (event.Cause) {
        case FailureCause::PortOpenFailed:
            // Why the port would not open, and what to do about it, on one line.
            Finish(Planned.SkipIfSilent ? UnitResult::Skipped : UnitResult::Failed, cause,
                   FlashText(TextFlashCannotOpenPort) +
                       OneLine(event.Detail.empty() ? Text(TextPortOpenFailed) : event.Detail));
            break;
        case FailureCause::MonitorFailed:
            Finish(Planned.SkipIfSilent ? UnitResult::Skipped : UnitResult::Failed, cause,
                   FlashText(TextFlashCannotOpenPort) + Text(TextMonitorFailed));
            break;
        case FailureCause::LinkLost:
            // The unit reprograms itself whatever becomes of the line.
            if (Step == UnitStep::Upgrading) {
                LineLost = true;
                Publish(EventKind::Notice, FlashText(TextFlashLinkLost));
                break;
            }
            Finish(UnitResult::Failed, cause, FlashText(TextFlashPortLost) + FlashText(TextFlashLinkLost));
            break;
        // The bytes sent did not match the digest given in StartDownload.
        case FailureCause::ImageChanged:
            Finish(UnitResult::Failed, cause, FlashText(TextFlashFileChanged));
            break;
        case FailureCause::FileRefused:
        case FailureCause::FileUnreadable:
            Finish(UnitResult::Failed, cause, FileFailureText(event, Session.Firmware().LastError()));
            break;
        case FailureCause::PortNotOpen:
            Finish(UnitResult::Failed, cause, Text(TextOpenPortFirst));
            break;
        case FailureCause::None:
            break;
    }
}

// The session's own lines go to the unit's log; their colour is dropped.
void FlashUnit::LogLine(const std::string& text, ColorRef) { WriteLog(text); }

void FlashUnit::ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
    ShowDetailedBox(text, {}, caption, kind);
}

void FlashUnit::ShowDetailedBox(const std::string& text, const std::string& detail, const std::string&,
                                BoxKind kind) {
    // The power warning was shown once for the whole run; the rest is also
    // an event, which decides.
    if (kind == BoxKind::Warning) return;
    WriteLog(detail.empty() ? text : text + " " + OneLine(detail));
}

void FlashUnit::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    // No box is put up, so nobody closes one: the session is told at once that it was dismissed.
    dismissed();
    // The words are used up here, so that a later box does not repeat an older fault.
    WriteLog(FaultWords.empty() ? OneLine(message) : std::exchange(FaultWords, {}));
}

// The figures are copied at this moment, so callers update them first, and must not hold
// FiguresMutex, which the copying takes.
void FlashUnit::Publish(EventKind kind, const std::string& text) {
    UnitEvent event;
    event.Unit = Planned.Index;
    event.Kind = kind;
    event.Text = text;
    event.Figures = Figures();
    event.At = WallClock::now();
    Sink.Publish(std::move(event));
}

void FlashUnit::Finish(UnitResult result, const std::string& cause, const std::string& error, bool closeNow) {
    // The first result wins: when a timeout and a port fault come close together, the later one
    // changes nothing.
    if (Result != UnitResult::None) return;
    Result = result;
    {
        std::lock_guard lock(FiguresMutex);
        Current.Result = result;
        Current.Cause = cause;
        Current.Error = error;
    }
    // A scanned port that never answered has no record begun, nor has a unit whose record failed
    // to begin, so there is none to end.
    if (Planned.Record && Planned.Record->HasBegun()) Planned.Record->End(result, cause, error);
    // Posted, not called: Finish often runs inside one of the session's events, and Conclude shuts
    // that session down.
    if (closeNow) Host.Post([this] { Conclude(); });
}

void FlashUnit::Conclude() {
    // Both Finish and Close can lead here for the same unit; without this test Ended would be
    // published twice.
    if (Concluded) return;
    Concluded = true;
    // The last reading of the session's counts, taken before it is shut down.
    RefreshCounts();
    Session.Shutdown();
    Step = UnitStep::Ended;
    {
        std::lock_guard lock(FiguresMutex);
        Current.Step = UnitStep::Ended;
        Current.Ended = WallClock::now();
    }
    const UnitFigures figures = Figures();
    WriteLog(std::string(ResultKey(figures.Result)) + (figures.Error.empty() ? "" : ": " + figures.Error));
    Log.close();
    // Set after the log is closed and before the event, so that whoever receives Ended finds the
    // flag set and the log complete.
    EndedFlag.store(true);
    Publish(EventKind::Ended);
}

void FlashUnit::WriteHeader() {
    if (!Log.is_open()) return;
    // What the log is of, so that it can be read alone, years later.
    const Product* product = ProductAt(Planned.ProductIndex);
    // An unknown product leaves its name empty; the image and release lines are left out where the
    // plan has none.
    Log << "pellor-flash " << PELLOR_VERSION << '\n'
        << "product: " << (product ? product->Name : "") << '\n'
        << "port: " << Planned.Port << ", device: " << Planned.Device << '\n';
    if (Planned.Image)
        Log << "image: " << Planned.Image->Path << ", " << Planned.Image->Length << " bytes, sha256 "
            << Planned.Image->Sha256 << '\n';
    if (Planned.Release) Log << "release: " << *Planned.Release << '\n';
    Log << "start: " << UtcText(WallClock::now()) << '\n';
}

void FlashUnit::WriteLog(const std::string& text) {
    if (!Log.is_open()) return;
    Log << UtcText(WallClock::now()) << ' ' << text << '\n';
}

}  // namespace pellor::flash
