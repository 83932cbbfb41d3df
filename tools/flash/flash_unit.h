// One unit on the bench: its own headless host, reply assembler and update
// session, driven through the same steps the window's buttons take (Open
// Comm, Connect Antenna, Get Firmware version, Open Firmware File, Start
// Downloading). The session's events make the unit's figures, result and
// cause; its log lines only go to the unit's log file.
#pragma once

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "file_chooser.h"
#include "headless_host.h"
#include "image_check.h"
#include "reply_assembler.h"
#include "station_records.h"
#include "unit_report.h"
#include "update_session.h"
#include "window_services.h"

namespace pellor::flash {

struct UnitPlan {
    size_t Index = 0;
    std::string Port;    // "COM<n>"
    std::string Device;  // what the port resolves to, for the reports
    int ProductIndex = 0;
    std::shared_ptr<const CheckedImage> Image;  // null: connect and read the version only
    // --all: a port that does not open, or does not answer Connect Antenna
    // within AnswerWithin, is skipped rather than failed.
    bool SkipIfSilent = false;
    std::chrono::milliseconds AnswerWithin{5000};
    std::chrono::seconds Timeout{30};  // without a valid reply, the unit fails
    // After the upgrade the unit must report this version within Timeout.
    std::optional<uint32_t> VerifyVersion;
    std::optional<std::string> LogPath;
    // The release the image is, for the log: "K15@1.23", and where it came
    // from when the line's store could not be asked.
    std::optional<std::string> Release;
    // The attempt's record; null when none is kept. A unit whose start it
    // cannot record is not started.
    std::shared_ptr<UnitRecord> Record;
};

class FlashUnit : private WindowServices, private FileChooser, private UpdateObserver {
public:
    FlashUnit(UnitPlan plan, UnitEventSink& sink);
    ~FlashUnit() override;
    FlashUnit(const FlashUnit&) = delete;
    FlashUnit& operator=(const FlashUnit&) = delete;

    // Any thread; none of these waits for the antenna.
    void Start();
    // Looks at the time since the last valid reply, and refreshes the figures.
    void Check();
    // Ctrl-C: a download under way is stopped, and nothing more is sent.
    void Interrupt();
    // Closes the port and ends the session; the Ended event has been
    // published when this returns.
    void Close();

    const UnitPlan& Plan() const { return Planned; }
    UnitFigures Figures() const;
    bool HasEnded() const { return EndedFlag.load(); }

private:
    // Window services, on the host's thread.
    void LogLine(const std::string& text, ColorRef colour) override;
    void EnableControl(ControlId, bool) override {}
    void ShowBox(const std::string& text, const std::string& caption, BoxKind kind) override;
    void ShowDetailedBox(const std::string& text, const std::string& detail, const std::string& caption,
                         BoxKind kind) override;
    void SetProgressRange(uint32_t) override {}
    void SetProgressPos(int) override {}
    void ShowPortError(const std::string& message, std::function<void()> dismissed) override;
    int ProductIndex() const override { return Planned.ProductIndex; }
    std::optional<std::string> ChooseFile(const std::string&) override;

    // The session's facts, on the host's thread.
    void OnUpdateEvent(const UpdateEvent& event) override;
    void OnFailure(const UpdateEvent& event);

    void Begin();
    // Journals the attempt's start before the frame that follows; false, with
    // the unit failed, when it cannot be.
    bool RecordStart();
    void Enter(UnitStep step);
    void StartDownload();
    // After the upgrade: the port reopened if the unit's restart broke the
    // line, then Connect Antenna and Get Firmware version as at the start.
    void StartVerifying();
    void AskVersionAgain();
    void OnVersionAfter(uint32_t version);
    void RefreshCounts();
    void Publish(EventKind kind, const std::string& text = {});
    // Decides the result once; the port closes in a task of its own, outside
    // the session's handler that got here (or at Close, when not closeNow).
    void Finish(UnitResult result, const std::string& cause, const std::string& error, bool closeNow = true);
    void Conclude();
    void WriteHeader();
    void WriteLog(const std::string& text);

    const UnitPlan Planned;
    UnitEventSink& Sink;

    mutable std::mutex FiguresMutex;
    UnitFigures Current;  // under FiguresMutex
    std::atomic<bool> EndedFlag{false};

    // Host thread only.
    UnitStep Step = UnitStep::Opening;
    UnitResult Result = UnitResult::None;
    bool Concluded = false;
    Clock::time_point StepStarted{};
    Clock::time_point LastValidReply{};
    uint64_t ValidRepliesSeen = 0;
    Clock::time_point LastProgressEvent{};
    bool LineLost = false;  // since the image was confirmed: reopen before asking again
    // The last port fault in pellor-flash's words, for the log line of the
    // box that follows it: a hang-up is no failed Win32 call.
    std::string FaultWords;
    Clock::time_point LastReopen{};
    std::ofstream Log;

    HeadlessHost Host;
    ReplyAssembler Assembler;
    UpdateSession Session;  // after its host and assembler, so it goes first
};

}  // namespace pellor::flash
