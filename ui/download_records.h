// The window's downloads on record: each one in the station journal before
// its first frame and again when it ends, the same records pellor-flash
// keeps, with nothing to see unless the journal cannot take one. When the
// settings name the line's database ("report"), an uploader copies the
// journal there and the download under way shows on the line's live view.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attempt_recorder.h"
#include "journal.h"
#include "live_publisher.h"
#include "live_unit_tracker.h"
#include "settings_store.h"
#include "update_session.h"
#include "uploader.h"
#include "window_services.h"

namespace pellor {

class DownloadRecords final : public UpdateObserver {
public:
    // Observes the session from here to the end; window supplies the product and the boxes.
    DownloadRecords(UpdateSession& session, const SettingsStore& settings, WindowServices& window);
    ~DownloadRecords() override;
    DownloadRecords(const DownloadRecords&) = delete;
    DownloadRecords& operator=(const DownloadRecords&) = delete;

    void OnUpdateEvent(const UpdateEvent& event) override;

private:
    // Start Downloading's last check: the record begun, or a box saying why not.
    bool BeginDownload(const std::string& imageName, uint32_t length);
    // The ended attempt into the journal, and any left from before.
    void FinishEnded();

    UpdateSession& Session;
    WindowServices& Window;
    std::string Station;
    records::Journal Journal;
    std::string OpenProblem;                                           // why the journal did not open
    std::unique_ptr<records::Uploader> Uploading;                      // after the journal it reads
    std::unique_ptr<records::AttemptRecorder> Current;                 // the download under way
    std::shared_ptr<records::LivePublisher> Live;                      // when reporting to the line
    std::unique_ptr<records::LiveUnitTracker> CurrentLive;             // Current's live row
    std::vector<std::unique_ptr<records::AttemptRecorder>> Unwritten;  // ends the journal refused so far
    // What the session said before the download: the port, its speed, the
    // version read, the file opened.
    std::string Port;
    uint32_t BaudRate = 0;
    std::optional<uint32_t> Version;
    std::string ImagePath;
};

}  // namespace pellor
