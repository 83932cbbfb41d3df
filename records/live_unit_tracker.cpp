/*
 * Folds the engine's events into one LiveProgress and passes the whole of it to the publisher
 * after each event it handles. Events before Begin still change the progress, so the first
 * hand-over carries them; after End they are ignored. Begun and Ended only ever go from false to
 * true, and one lock covers them, the progress and the calls to the publisher.
 */
#include "live_unit_tracker.h"

#include "attempt_recorder.h"

namespace pellor::records {

LiveUnitTracker::LiveUnitTracker(std::shared_ptr<LivePublisher> publisher, LiveIdentity identity)
    : Publisher(std::move(publisher)), Identity(std::make_shared<const LiveIdentity>(std::move(identity))) {
    Current.StateSince = UtcNow();
}

LiveUnitTracker::~LiveUnitTracker() { End(); }

void LiveUnitTracker::Begin() {
    const std::lock_guard<std::mutex> lock(Guard);
    if (Begun || Ended) return;
    Begun = true;
    HandOver();
}

void LiveUnitTracker::End() {
    const std::lock_guard<std::mutex> lock(Guard);
    if (Ended) return;
    Ended = true;
    // Still under the lock, so no event on another thread can hand the row over again after its
    // end. Without Begin there was no row to end.
    if (Begun && Publisher) Publisher->End(Identity->Port, Identity->AttemptId);
}

LiveProgress LiveUnitTracker::Progress() const {
    const std::lock_guard<std::mutex> lock(Guard);
    return Current;
}

void LiveUnitTracker::Enter(LiveState state) {
    // Entering the same state again must not move StateSince, which tells since when the unit has
    // been in it.
    if (Current.State == state) return;
    Current.State = state;
    Current.StateSince = UtcNow();
}

void LiveUnitTracker::OnUpdateEvent(const UpdateEvent& event) {
    const std::lock_guard<std::mutex> lock(Guard);
    if (Ended) return;
    const auto rate = [this](uint64_t bytes) -> std::optional<double> {
        if (!DownloadStarted) return std::nullopt;
        // Steady clock, since a correction of the wall clock would distort the rate. 50000 bytes
        // after 2.5 s give 20000 per second.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - *DownloadStarted;
        if (took.count() <= 0) return std::nullopt;
        return static_cast<double>(bytes) / took.count();
    };
    switch (event.Kind) {
        case UpdateEventKind::Connecting:
            // Connect Antenna once the image is in: the version read back.
            if (Current.State == LiveState::Upgrading) Enter(LiveState::Verifying);
            break;
        case UpdateEventKind::DownloadStarted:
            Enter(LiveState::Downloading);
            DownloadStarted = std::chrono::steady_clock::now();
            Current.BlocksDone = 0;
            Current.BlocksTotal = event.Blocks;
            Current.BytesPerSecond.reset();
            break;
        case UpdateEventKind::BlockAcknowledged:
            Current.BlocksDone = event.Block;
            Current.BlocksTotal = event.Blocks;
            Current.BytesPerSecond = rate(event.Bytes);
            // The last block's answer sends END: the image waits to be confirmed.
            if (event.Block == event.Blocks) Enter(LiveState::Confirming);
            break;
        case UpdateEventKind::Resend:
        case UpdateEventKind::FReply:
            // As the attempt's record counts them.
            CountResend(event, Current.Resends, Current.FReplies);
            break;
        case UpdateEventKind::ImageConfirmed:
            Current.BlocksDone = Current.BlocksTotal;
            Current.BytesPerSecond = rate(event.Bytes);
            Enter(LiveState::Upgrading);
            break;
        default:
            // Other kinds change nothing here, so they cause no hand-over.
            return;
    }
    HandOver();
}

void LiveUnitTracker::HandOver() {
    if (Begun && !Ended && Publisher) Publisher->Update(Identity, Current);
}

}  // namespace pellor::records
