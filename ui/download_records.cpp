/*
 * Journals each download attempt and, when the settings name a database, starts an uploader and a
 * live publisher for it. Session events leave the port, speed, version and image path in members;
 * the download gate builds an attempt from them and refuses the download if the journal cannot
 * take it. Later events go to that attempt until it ends, when it moves to Unwritten and stays
 * there until its Finish succeeds.
 */
#include "download_records.h"

#include <fstream>

#include "port_names.h"
#include "products.h"
#include "sha256.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor {
namespace {

// The settings' keys, beside the window's others.
constexpr std::string_view ReportKey = "report";
constexpr std::string_view StationKey = "station";

// What ended a download the window was closed on.
constexpr char CauseWindowClosed[] = "window_closed";

// The file's digest as it is now; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    Sha256 digest;
    std::vector<char> buffer(1 << 16);
    // The last block is usually short and fails the read, so the count decides too: 100000 bytes
    // are digested as 65536 and then 34464.
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0)
        digest.Update(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(file.gcount()));
    // Reaching the end also fails a read, but bad() means an input error; no digest is given then,
    // rather than one of half a file.
    if (file.bad()) return {};
    return ToHex(digest.Finish());
}

}  // namespace

DownloadRecords::DownloadRecords(UpdateSession& session, const SettingsStore& settings,
                                 WindowServices& window)
    : Session(session),
      Window(window),
      Station(settings.Read(StationKey).value_or(records::DefaultStationName())) {
    const std::string path = records::Journal::DefaultPath();
    if (path.empty()) {
        // Construction goes on without a journal; the reason is kept for BeginDownload, which
        // refuses with it.
        OpenProblem = "neither XDG_STATE_HOME nor HOME is set";
    } else if (const records::Outcome opened = Journal.Open(path); !opened) {
        OpenProblem = opened.Reason();
    } else if (const std::optional<std::string> conninfo = settings.Read(ReportKey)) {
        // The uploader's troubles are not the technician's: the journal keeps
        // every record until the database takes it.
        Uploading = std::make_unique<records::Uploader>(Journal, *conninfo);
        Uploading->Start();
        Live = std::make_shared<records::LivePublisher>(*conninfo);
        Live->Start();
    }
    // Connected last, when the journal and the publisher that the callbacks use are set up.
    Session.AddObserver(*this);
    Session.SetDownloadGate(
        [this](const std::string& imageName, uint32_t length) { return BeginDownload(imageName, length); });
}

DownloadRecords::~DownloadRecords() {
    // The gate and the observer list both refer to this object, so they let go of it before
    // anything is torn down.
    Session.SetDownloadGate({});
    Session.RemoveObserver(*this);
    // Ended here so that FinishEnded can write an attempt that was still running.
    if (Current) Current->End(records::AttemptResult::Stopped, CauseWindowClosed, Text(TextPortClosing));
    FinishEnded();
    // The view is told before the last upload's wait.
    if (Live) Live->Stop();
    // Comes after FinishEnded, which may still wake the uploader for the attempt just written.
    if (Uploading) Uploading->Stop();
}

bool DownloadRecords::BeginDownload(const std::string& imageName, uint32_t length) {
    // Attempts whose end could not be written earlier get another try before a new one begins.
    FinishEnded();
    std::string problem = OpenProblem;
    if (problem.empty()) {
        records::AttemptRecord record = records::BeginAttempt(Station);
        if (const Product* product = ProductAt(Window.ProductIndex())) record.Product = product->Name;
        record.Port = Port;
        if (const std::optional<int32_t> number = PortNumberFromName(Port))
            record.Device = DescribePort(*number);
        record.ImageName = imageName;
        record.ImageSize = length;
        // The whole image is read here, before the gate answers, so the download waits for it.
        record.ImageSha256 = Sha256OfFile(ImagePath);
        // Empty when no version has been read since the port was opened.
        record.VersionBefore = Version;
        auto recorder = std::make_unique<records::AttemptRecorder>(Journal, std::move(record),
                                                                   records::AttemptEnd::FromEvents);
        if (const records::Outcome begun = recorder->Begin(); !begun) {
            problem = begun.Reason();
        } else {
            // Its line efficiency needs the line's speed.
            UpdateEvent opened;
            // The session's own event came before this recorder existed, so it gets one made from
            // the kept speed.
            opened.Kind = UpdateEventKind::PortOpened;
            opened.BaudRate = BaudRate;
            recorder->OnUpdateEvent(opened);
            // Set only once Begin has succeeded, so events reach only an attempt that the journal
            // has accepted.
            Current = std::move(recorder);
            if (Live) {
                CurrentLive = std::make_unique<records::LiveUnitTracker>(
                    Live, records::LiveIdentityOf(Current->Record()));
                CurrentLive->Begin();
            }
            return true;
        }
    }
    Window.ShowBox(Text(TextNotRecorded) + problem, Text(TextError), BoxKind::Error);
    return false;
}

void DownloadRecords::OnUpdateEvent(const UpdateEvent& event) {
    switch (event.Kind) {
        case UpdateEventKind::PortOpened:
            Port = event.Port;
            BaudRate = event.BaudRate;
            // The next unit on the port may be another one, and its record must not carry the last
            // one's version.
            Version.reset();
            break;
        case UpdateEventKind::VersionRead:
            Version = event.Version;
            break;
        case UpdateEventKind::FileOpened:
            ImagePath = event.Path;
            break;
        default:
            break;
    }
    // The values above are kept even with no attempt under way, because the gate needs them to
    // start one.
    if (!Current) return;
    Current->OnUpdateEvent(event);
    if (CurrentLive) CurrentLive->OnUpdateEvent(event);
    if (Current->HasEnded()) FinishEnded();
}

void DownloadRecords::FinishEnded() {
    if (Current && Current->HasEnded()) {
        // The move empties Current, so later events no longer reach the ended attempt.
        Unwritten.push_back(std::move(Current));
        CurrentLive.reset();  // its row goes
    }
    std::vector<std::unique_ptr<records::AttemptRecorder>> left;
    for (auto& recorder : Unwritten)
        if (!recorder->Finish()) left.push_back(std::move(recorder));
    // Compared before the swap, while Unwritten still has its old size: if one of three fails, 1 <
    // 3 and the uploader is woken; if all fail, it is left alone.
    const bool wrote = left.size() < Unwritten.size();
    Unwritten.swap(left);
    if (wrote && Uploading) Uploading->Wake();
}

}  // namespace pellor
