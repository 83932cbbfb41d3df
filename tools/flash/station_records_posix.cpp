// The station's records from the records library: the SQLite journal and the
// uploader into the line's database.
#include "station_records.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "attempt_json.h"
#include "attempt_recorder.h"
#include "connection_settings.h"
#include "flash_options.h"
#include "flash_texts.h"
#include "image_check.h"
#include "journal.h"
#include "live_publisher.h"
#include "live_unit_tracker.h"
#include "port_identity.h"
#include "port_names.h"
#include "products.h"
#include "uploader.h"

namespace pellor::flash {

static_assert(UnitIdMaxBytes == records::UnitIdMaxBytes, "a label the station takes is one the view finds");
namespace {

using namespace std::chrono_literals;

// How long the end of a run waits for the uploader to send what is left;
// one failed try (the database away) ends the wait sooner.
constexpr auto LastUpload = 5s;
// A station running for months prunes its journal this often.
constexpr auto PruneEvery = std::chrono::hours(24);

records::AttemptResult AttemptResultOf(UnitResult result) {
    switch (result) {
        case UnitResult::Succeeded:
            return records::AttemptResult::Succeeded;
        case UnitResult::Stopped:
            return records::AttemptResult::Stopped;
        case UnitResult::Failed:
        case UnitResult::Skipped:
        case UnitResult::None:
            break;
    }
    return records::AttemptResult::Failed;
}

// The unit as the line's live view shows it while it runs.
std::unique_ptr<records::LiveUnitTracker> LiveRowOf(const std::shared_ptr<records::LivePublisher>& publisher,
                                                    const records::AttemptRecord& record) {
    if (!publisher) return nullptr;
    return std::make_unique<records::LiveUnitTracker>(publisher, records::LiveIdentityOf(record));
}

class JournalRecord final : public UnitRecord {
public:
    JournalRecord(records::Journal& journal, records::AttemptRecord record,
                  const std::shared_ptr<records::LivePublisher>& live)
        : Live(LiveRowOf(live, record)), Recorder(journal, std::move(record)) {}

    void OnUpdateEvent(const UpdateEvent& event) override {
        Recorder.OnUpdateEvent(event);
        if (Live) Live->OnUpdateEvent(event);
    }
    std::string Begin() override {
        const records::Outcome begun = Recorder.Begin();
        if (!begun) return begun.Reason();
        if (Live) Live->Begin();
        return {};
    }
    bool HasBegun() const override { return Recorder.HasBegun(); }
    void End(UnitResult result, const std::string& cause, const std::string& text) override {
        Recorder.End(AttemptResultOf(result), cause, text);
        if (Live) Live->End();
    }
    bool Finish() override {
        const records::Outcome finished = Recorder.Finish();
        if (!finished) {
            std::lock_guard lock(Guard);
            Problem = finished.Reason();
        }
        return static_cast<bool>(finished);
    }
    // Why the last Finish failed.
    std::string FinishProblem() const {
        std::lock_guard lock(Guard);
        return Problem;
    }
    std::string Json() const override {
        return records::AttemptJson(Recorder.Record())
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

private:
    const std::unique_ptr<records::LiveUnitTracker> Live;  // null unless reporting to the line
    records::AttemptRecorder Recorder;
    mutable std::mutex Guard;
    std::string Problem;
};

class JournalRecords final : public StationRecords {
public:
    JournalRecords(const FlashOptions& options)
        : Station(options.Station.empty() ? records::DefaultStationName() : options.Station),
          Operator(options.Operator),
          KeepDays(options.JournalKeepDays) {}
    ~JournalRecords() override { Close(); }

    std::string Open(const FlashOptions& options) {
        const std::string path =
            options.JournalPath.empty() ? records::Journal::DefaultPath() : options.JournalPath;
        if (path.empty()) return "neither XDG_STATE_HOME nor HOME is set: give --journal";
        if (const records::Outcome opened = Journal.Open(path); !opened) return opened.Reason();
        PruneIfDue();
        if (options.ReportTo) {
            Uploading = std::make_unique<records::Uploader>(
                Journal, *options.ReportTo, records::UploaderOptions{},
                [this](const std::string& problem) {
                    std::lock_guard lock(Guard);
                    Problems.push_back(problem.empty() ? FlashText(TextFlashDatabaseBack)
                                                       : FlashText(TextFlashDatabaseProblem) + problem);
                },
                [this](const records::AttemptRecord& record, const std::string& reason) {
                    TellSetAside(record, reason);
                });
            Uploading->Start();
            Live = std::make_shared<records::LivePublisher>(
                *options.ReportTo, records::LivePublisherOptions{}, [this](const std::string& problem) {
                    std::lock_guard lock(Guard);
                    Problems.push_back(problem.empty() ? FlashText(TextFlashLiveBack)
                                                       : FlashText(TextFlashLiveProblem) + problem);
                });
            Live->Start();
        }
        return {};
    }

    std::shared_ptr<UnitRecord> NewAttempt(const std::string& port, const std::string& device,
                                           int productIndex, const CheckedImage* image,
                                           const std::optional<std::string>& unitId,
                                           const std::optional<RunRelease>& release) override {
        records::AttemptRecord record = records::BeginAttempt(Station);
        record.Operator = Operator;
        if (const Product* product = ProductAt(productIndex)) record.Product = product->Name;
        record.Port = port;
        record.Device = device;
        if (const std::optional<int32_t> number = PortNumberFromName(port)) {
            if (const std::optional<PortIdentity> identity = ReadPortIdentity(*number)) {
                record.ById = identity->ById;
                if (identity->IsUsb()) record.UsbIdentity = DescribeAdapter(*identity);
            }
        }
        record.UnitId = unitId;
        if (release) {
            record.Release = release->Label;
            record.ReleaseFromCache = release->FromCache;
        }
        if (image) {
            record.ImageName = std::filesystem::path(FileSystemPath(image->Path)).filename().string();
            record.ImageSize = image->Length;
            record.ImageSha256 = image->Sha256;
        }
        return std::make_shared<JournalRecord>(Journal, std::move(record), Live);
    }

    std::string ImageNameProblem(const std::string& imagePath) const override {
        // A record valid in all else, so that only the name can be at fault.
        records::AttemptRecord record = records::BeginAttempt("station");
        record.ImageName = std::filesystem::path(FileSystemPath(imagePath)).filename().string();
        return records::RecordProblem(record).value_or(std::string());
    }
    void Keep(std::shared_ptr<UnitRecord> record) override {
        std::lock_guard lock(Guard);
        Unwritten.push_back(std::move(record));
    }

    std::vector<std::string> Tick() override {
        NoticeDisplaced();
        WriteUnwritten();
        PruneIfDue();
        if (Uploading) Uploading->Wake();
        std::lock_guard lock(Guard);
        std::vector<std::string> problems;
        problems.swap(Problems);
        return problems;
    }

    std::vector<std::string> Close() override {
        if (!Journal.IsOpen()) return {};
        NoticeDisplaced();
        WriteUnwritten();
        // The units have ended: the view is told before the last upload's wait.
        if (Live) Live->Stop();
        if (Uploading) {
            Uploading->DrainOnce(LastUpload);
            Uploading->Stop();
        }
        std::vector<std::string> problems;
        {
            std::lock_guard lock(Guard);
            problems.swap(Problems);
            if (!Unwritten.empty()) {
                const auto* last = dynamic_cast<const JournalRecord*>(Unwritten.back().get());
                const std::string why = last ? last->FinishProblem() : std::string();
                problems.push_back(FlashText(TextFlashEndsUnrecorded) + std::to_string(Unwritten.size()) +
                                   (why.empty() ? std::string() : " (" + why + ")"));
            }
        }
        // What the line has yet to get, and where it waits: a journal
        // deleted or replaced meanwhile is copied out first, as what it
        // holds would go with this program.
        records::JournalCounts counts;
        const bool waiting = Journal.Counts(counts) && counts.Backlog + counts.SetAside > 0;
        std::string place = Journal.Path();
        if (!KeptCopy.empty()) {
            // The copy taken when it was noticed, brought up to date if the
            // open file still reads.
            place = KeptCopy;
            if (waiting) (void)Journal.CopyTo(KeptCopy);
        }
        if (counts.Backlog > 0 && (Uploading || place != Journal.Path()))
            problems.push_back(FlashText(TextFlashAttemptsWaiting) + std::to_string(counts.Backlog) +
                               FlashText(TextFlashInTheJournal) + place);
        Uploading.reset();
        Live.reset();
        Journal.Close();
        return problems;
    }

    bool OwnRecordsRefused() const override {
        std::lock_guard lock(Guard);
        return OwnRefused;
    }

private:
    // Told once for the station's own records, and once for each other
    // station whose records an earlier run left in the journal.
    void TellSetAside(const records::AttemptRecord& record, const std::string& reason) {
        std::lock_guard lock(Guard);
        if (record.Station == Station) {
            if (OwnRefused) return;
            OwnRefused = true;
            Problems.push_back(FlashText(TextFlashOwnRecordsRefused) + reason);
            return;
        }
        if (!OthersTold.insert(record.Station).second) return;
        Problems.push_back(FlashText(TextFlashOtherRecordsRefused) + record.Station + ": " + reason);
    }

    // Before any unit and then daily; what it removes, and a failure, are
    // told once each time. A failure is tried again the next day: the
    // attempts are only kept longer.
    void PruneIfDue() {
        if (KeepDays <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (NextPrune && now < *NextPrune) return;
        NextPrune = now + PruneEvery;
        uint64_t removed = 0;
        const records::Outcome pruned =
            Journal.Prune(records::UtcNow() - std::chrono::days(KeepDays), removed);
        std::lock_guard lock(Guard);
        if (!pruned)
            Problems.push_back(pruned.Reason());
        else if (removed > 0)
            Problems.push_back(FlashText(TextFlashJournalPruned, {{"count", std::to_string(removed)},
                                                                  {"days", std::to_string(KeepDays)}}));
    }

    // Told once: units are refused from now on, as Begin fails.
    void NoticeDisplaced() {
        if (ToldDisplaced) return;
        const std::optional<std::string> displaced = Journal.Displaced();
        if (!displaced) return;
        ToldDisplaced = true;
        // Copied out at once: a new journal at the path shares the names of
        // SQLite's side files, and the open file may not read for long.
        const std::string kept = Journal.Path() + ".kept-" + std::to_string(std::time(nullptr)) + ".sqlite3";
        const records::Outcome copied = Journal.CopyTo(kept);
        if (copied) KeptCopy = kept;
        std::lock_guard lock(Guard);
        Problems.push_back(*displaced +
                           (copied ? "; a copy of it is kept at " + kept : "; " + copied.Reason()));
    }

    void WriteUnwritten() {
        std::vector<std::shared_ptr<UnitRecord>> waiting;
        {
            std::lock_guard lock(Guard);
            waiting.swap(Unwritten);
        }
        std::vector<std::shared_ptr<UnitRecord>> left;
        for (auto& record : waiting) {
            if (!record->Finish()) left.push_back(std::move(record));
        }
        std::lock_guard lock(Guard);
        Unwritten.insert(Unwritten.end(), left.begin(), left.end());
    }

    const std::string Station;
    const std::optional<std::string> Operator;
    const int KeepDays;                                              // 0: never prune
    std::optional<std::chrono::steady_clock::time_point> NextPrune;  // the main thread's
    records::Journal Journal;
    std::unique_ptr<records::Uploader> Uploading;  // after the journal it reads, so it goes first
    mutable std::mutex Guard;
    std::vector<std::shared_ptr<UnitRecord>> Unwritten;
    std::vector<std::string> Problems;
    bool OwnRefused = false;
    bool ToldDisplaced = false;  // the main thread's
    std::string KeptCopy;        // of a displaced journal, once made
    std::set<std::string> OthersTold;
    // Shared with each attempt's tracker, which may outlive the run's
    // records; after what its problems go to, so that it stops first.
    std::shared_ptr<records::LivePublisher> Live;
};

}  // namespace

StationRecordsOpening OpenStationRecords(const FlashOptions& options) {
    StationRecordsOpening opening;
    // --list and --query load nothing: there is no attempt to record.
    if (options.Mode != FlashMode::Flash) return opening;
    if (options.ReportTo) {
        std::string problem;
        if (!records::PrepareConnection(*options.ReportTo, std::chrono::seconds(5), problem)) {
            opening.Problem = "--report: " + problem;
            opening.BadUsage = true;
            return opening;
        }
    }
    auto journal = std::make_unique<JournalRecords>(options);
    opening.Problem = journal->Open(options);
    if (opening.Problem.empty()) opening.Records = std::move(journal);
    return opening;
}

}  // namespace pellor::flash
