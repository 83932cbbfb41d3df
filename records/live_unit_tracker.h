// One attempt's live row made from the engine's events: which step the unit
// is at, its blocks, rate, resends and F replies, handed to the station's
// live publisher as they change. Nothing is shown before Begin (a scanned
// port is no unit until it answers) and nothing after End.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "live_publisher.h"
#include "live_unit.h"
#include "update_events.h"

namespace pellor::records {

class LiveUnitTracker final : public UpdateObserver {
public:
    LiveUnitTracker(std::shared_ptr<LivePublisher> publisher, LiveIdentity identity);
    // Ends the row if End was never called: a unit gone is no unit in progress.
    ~LiveUnitTracker() override;
    LiveUnitTracker(const LiveUnitTracker&) = delete;
    LiveUnitTracker& operator=(const LiveUnitTracker&) = delete;

    // The attempt is on record: its row appears, with what has happened so far.
    void Begin();
    // Any thread: the session's events while the attempt runs.
    void OnUpdateEvent(const UpdateEvent& event) override;
    // The attempt has ended: its row goes.
    void End();

    LiveProgress Progress() const;

private:
    void Enter(LiveState state);
    void HandOver();

    const std::shared_ptr<LivePublisher> Publisher;
    const std::shared_ptr<const LiveIdentity> Identity;

    mutable std::mutex Guard;
    LiveProgress Current;
    bool Begun = false;
    bool Ended = false;
    uint64_t BytesAcknowledged = 0;
    std::optional<std::chrono::steady_clock::time_point> DownloadStarted;
};

}  // namespace pellor::records
