#include "flash_unit.h"

#include "port_names.h"
#include "text_ids.h"
#include "text_table.h"
#include "time_text.h"

namespace pellor::flash {
namespace {

// Progress events at most this often; the last block always has one.
constexpr std::chrono::seconds ProgressEventPeriod{1};

// A port error box's text on one line: "WARNING: WriteFile() Failed with
// the following error: Input/output error Port: 3".
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const char next = (c == '\n' || c == '\r') ? ' ' : c;
        if (next == ' ' && (line.empty() || line.back() == ' ')) continue;
        line += next;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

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

struct FlashUnit::WatchedTexts {
    std::string Connected = Text(TextConnected);
    std::string Version = Text(TextVersion);
    std::string FileLength = Text(TextFileLength);
    std::string Complete = Text(TextDownloadComplete);
    std::string Success = Text(TextUpgradeSuccess);
    std::string WrongFile = Text(TextWrongFile);
    std::string Unreadable = Text(TextFileUnreadable);
};

FlashUnit::FlashUnit(UnitPlan plan, UnitEventSink& sink)
    : Planned(std::move(plan)),
      Sink(sink),
      Texts(std::make_unique<WatchedTexts>()),
      Session(*this, Host, *this, Assembler) {
    if (Planned.LogPath) Log.open(*Planned.LogPath, std::ios::out | std::ios::app);
}

FlashUnit::~FlashUnit() {
    Close();
    Host.Stop();
}

void FlashUnit::Start() {
    Host.Post([this] { Begin(); });
}

void FlashUnit::Check() {
    Host.Post([this] {
        if (Result != UnitResult::None) return;
        RefreshCounts();
        const Clock::time_point now = Clock::now();
        if (Planned.SkipIfSilent && Step == UnitStep::Connecting &&
            now - StepStarted >= Planned.AnswerWithin) {
            Finish(UnitResult::Skipped, Text(TextFlashNoAnswer));
            return;
        }
        const bool replyDue = Step == UnitStep::Connecting || Step == UnitStep::QueryingVersion ||
                              Step == UnitStep::Downloading;
        if (replyDue && now - std::max(StepStarted, LastValidReply) >= Planned.Timeout)
            Finish(UnitResult::Failed, Text(TextFlashNoValidReply) + std::to_string(Planned.Timeout.count()) +
                                           Text(TextFlashSeconds));
    });
}

void FlashUnit::Interrupt() {
    Host.Call([this] {
        if (Result != UnitResult::None) return;
        if (Step == UnitStep::Downloading || Step == UnitStep::Upgrading) Session.StopDownloading();
        // The port stays open until Close, so that frame can still go out.
        Finish(UnitResult::Stopped, Text(TextFlashInterrupted), false);
    });
}

void FlashUnit::Close() {
    Host.Call([this] {
        if (Result == UnitResult::None) Finish(UnitResult::Stopped, Text(TextFlashInterrupted));
        Conclude();
    });
}

UnitFigures FlashUnit::Figures() const {
    std::lock_guard lock(FiguresMutex);
    return Current;
}

void FlashUnit::Begin() {
    {
        std::lock_guard lock(FiguresMutex);
        Current.Began = WallClock::now();
    }
    Enter(UnitStep::Opening);
    const bool opened = Session.OpenComm(Planned.Port);
    if (Result != UnitResult::None) return;  // a port error while opening
    if (!opened) {
        // Its box has ended the unit already, with the cause.
        if (Result == UnitResult::None) Finish(UnitResult::Failed, Text(TextPortOpenFailed));
        return;
    }
    {
        std::lock_guard lock(FiguresMutex);
        Current.PortOpened = true;
    }
    Enter(UnitStep::Connecting);
    Session.ConnectAntenna();
}

void FlashUnit::Enter(UnitStep step) {
    Step = step;
    StepStarted = Clock::now();
    std::lock_guard lock(FiguresMutex);
    Current.Step = step;
}

void FlashUnit::StartDownload() {
    if (Result != UnitResult::None) return;
    Enter(UnitStep::Downloading);
    Session.OpenFirmwareFile();
    Session.StartDownloading();
}

std::optional<std::string> FlashUnit::ChooseFile(const std::string&) {
    if (Planned.Image == nullptr) return std::nullopt;
    return Planned.Image->Path;
}

void FlashUnit::RefreshCounts() {
    const UpdateController& controller = Session.Updater();
    const UpdateController::ExchangeCounts& counts = controller.Counts();
    if (counts.ValidReplies != ValidRepliesSeen) {
        ValidRepliesSeen = counts.ValidReplies;
        LastValidReply = Clock::now();
    }
    std::lock_guard lock(FiguresMutex);
    Current.Resends = counts.Resends;
    Current.FReplies = counts.FReplies;
    if (Step == UnitStep::Downloading) {
        Current.Bytes = controller.BytesAcknowledged();
        Current.Total = controller.ImageBytes();
    }
}

void FlashUnit::LogLine(const std::string& text, ColorRef colour) {
    if (Result != UnitResult::None) return;
    WriteLog(text);
    const WatchedTexts& texts = *Texts;
    if (colour == LogRed) {
        if (Step == UnitStep::Downloading && (text == texts.WrongFile || text == texts.Unreadable)) {
            const std::string& why = Session.Firmware().LastError();
            Finish(UnitResult::Failed, why.empty() ? text : text + " (" + why + ")");
        } else {
            RefreshCounts();
            Publish(EventKind::Notice, text);
        }
        return;
    }
    switch (Step) {
        case UnitStep::Opening:
            Publish(EventKind::Opened, text);
            break;
        case UnitStep::Connecting:
            if (text == texts.Connected) {
                RefreshCounts();
                Publish(EventKind::Connected, text);
                // Asked once the S reply's handler has finished, as a click would be.
                Host.Post([this] {
                    if (Result != UnitResult::None) return;
                    Enter(UnitStep::QueryingVersion);
                    Session.GetFirmwareVersion();
                });
            }
            break;
        case UnitStep::QueryingVersion:
            if (StartsWith(text, texts.Version)) {
                RefreshCounts();
                {
                    std::lock_guard lock(FiguresMutex);
                    Current.Version = text.substr(texts.Version.size());
                }
                Publish(EventKind::Version, text);
                if (Planned.Image == nullptr)
                    Finish(UnitResult::Succeeded, {});
                else
                    Host.Post([this] { StartDownload(); });
            }
            break;
        case UnitStep::Downloading:
            if (StartsWith(text, texts.FileLength)) {
                RefreshCounts();
                {
                    std::lock_guard lock(FiguresMutex);
                    Current.DownloadStarted = Clock::now();
                }
                LastProgressEvent = Clock::now();
                Publish(EventKind::Download, text);
            } else if (text == texts.Complete) {
                RefreshCounts();
                Enter(UnitStep::Upgrading);
                Publish(EventKind::Upgrading, text);
            }
            break;
        case UnitStep::Upgrading:
            if (text == texts.Success) {
                if (Planned.Image != nullptr && !StillTheSame(*Planned.Image))
                    Finish(UnitResult::Failed, Text(TextFlashFileChanged));
                else
                    Finish(UnitResult::Succeeded, {});
            }
            break;
        case UnitStep::Ended:
            break;
    }
}

void FlashUnit::SetProgressPos(int) {
    if (Result != UnitResult::None || Step != UnitStep::Downloading) return;
    RefreshCounts();
    const Clock::time_point now = Clock::now();
    const UpdateController& controller = Session.Updater();
    const bool last = controller.BytesAcknowledged() == controller.ImageBytes();
    if (last || now - LastProgressEvent >= ProgressEventPeriod) {
        LastProgressEvent = now;
        Publish(EventKind::Progress);
    }
}

void FlashUnit::ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
    ShowDetailedBox(text, {}, caption, kind);
}

void FlashUnit::ShowDetailedBox(const std::string& text, const std::string& detail, const std::string&,
                                BoxKind kind) {
    // The power warning was shown once for the whole run.
    if (kind == BoxKind::Warning || Result != UnitResult::None) return;
    WriteLog(detail.empty() ? text : text + " " + OneLine(detail));
    if (Step == UnitStep::Opening) {
        // Why the port would not open, and what to do about it, on one line.
        Finish(Planned.SkipIfSilent ? UnitResult::Skipped : UnitResult::Failed,
               Text(TextFlashCannotOpenPort) + OneLine(detail.empty() ? text : detail));
        return;
    }
    const std::string& why = Session.Firmware().LastError();
    Finish(UnitResult::Failed, why.empty() ? text : text + " (" + why + ")");
}

void FlashUnit::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    dismissed();
    if (Result != UnitResult::None) return;
    const std::string line = OneLine(message);
    WriteLog(line);
    // The antenna has the whole image and reprograms itself; one that
    // restarts its line meanwhile has not failed, as the window would go on
    // to report success all the same.
    if (Step == UnitStep::Upgrading) {
        Publish(EventKind::Notice, Text(TextFlashPortLost) + line);
        return;
    }
    Finish(Step == UnitStep::Opening && Planned.SkipIfSilent ? UnitResult::Skipped : UnitResult::Failed,
           Text(TextFlashPortLost) + line);
}

void FlashUnit::Publish(EventKind kind, const std::string& text) {
    UnitEvent event;
    event.Unit = Planned.Index;
    event.Kind = kind;
    event.Text = text;
    event.Figures = Figures();
    event.At = WallClock::now();
    Sink.Publish(std::move(event));
}

void FlashUnit::Finish(UnitResult result, const std::string& error, bool closeNow) {
    if (Result != UnitResult::None) return;
    Result = result;
    {
        std::lock_guard lock(FiguresMutex);
        Current.Result = result;
        Current.Error = error;
    }
    if (closeNow) Host.Post([this] { Conclude(); });
}

void FlashUnit::Conclude() {
    if (Concluded) return;
    Concluded = true;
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
    EndedFlag.store(true);
    Publish(EventKind::Ended);
}

void FlashUnit::WriteLog(const std::string& text) {
    if (!Log.is_open()) return;
    Log << LogStamp(WallClock::now()) << ' ' << text << '\n';
}

}  // namespace pellor::flash
