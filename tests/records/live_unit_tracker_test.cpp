// A unit's live state made from the engine's events: the steps of a whole
// download with the version read back, and its figures.
#include <gtest/gtest.h>

#include "live_unit_tracker.h"

namespace pellor::records {
namespace {

// Plays one unit's download to a tracker event by event and compares its progress after each event
// with a table row. The rows share one tracker, so each expected figure is the running total up to
// that row and their order matters. The loop carries the state and its start time from one event
// to the next, to check that the time stays put while the state does. One more event after End
// shows that the tracker then keeps its last state.
UpdateEvent Event(UpdateEventKind kind, uint32_t block = 0, uint32_t blocks = 0, uint32_t bytes = 0) {
    UpdateEvent event;
    event.Kind = kind;
    event.Block = block;
    event.Blocks = blocks;
    event.Bytes = bytes;
    return event;
}

TEST(LiveUnitTracker, FollowsTheStepsOfADownloadAndTheVersionReadBack) {
    // Never started: it only keeps what it is handed.
    auto publisher = std::make_shared<LivePublisher>("");
    LiveUnitTracker tracker(publisher,
                            LiveIdentity{"COM1", "attempt", std::nullopt, "K15", std::nullopt, {}});
    tracker.Begin();
    // The state depends on what came before, not on the event alone: the first Connecting gives
    // Connecting, but the one after UpgradeDone gives Verifying, as it is the reconnection that
    // reads the version back.
    const struct {
        UpdateEvent Happened;
        LiveState State;
        // An F reply counts twice: its row takes Resends from 1 to 2 and FReplies from 0 to 1,
        // while the plain Resend row moves Resends alone.
        uint64_t Done, Total, Resends, FReplies;
    } steps[] = {
        {Event(UpdateEventKind::Connecting), LiveState::Connecting, 0, 0, 0, 0},
        {Event(UpdateEventKind::Resend), LiveState::Connecting, 0, 0, 1, 0},
        {Event(UpdateEventKind::Connected), LiveState::Connecting, 0, 0, 1, 0},
        {Event(UpdateEventKind::DownloadStarted, 0, 3), LiveState::Downloading, 0, 3, 1, 0},
        {Event(UpdateEventKind::BlockAcknowledged, 1, 3, 256), LiveState::Downloading, 1, 3, 1, 0},
        {Event(UpdateEventKind::FReply), LiveState::Downloading, 1, 3, 2, 1},
        {Event(UpdateEventKind::BlockAcknowledged, 2, 3, 512), LiveState::Downloading, 2, 3, 2, 1},
        // The last block's answer sends END.
        {Event(UpdateEventKind::BlockAcknowledged, 3, 3, 700), LiveState::Confirming, 3, 3, 2, 1},
        {Event(UpdateEventKind::ImageConfirmed, 0, 0, 700), LiveState::Upgrading, 3, 3, 2, 1},
        {Event(UpdateEventKind::UpgradeProgress, 4, 25), LiveState::Upgrading, 3, 3, 2, 1},
        {Event(UpdateEventKind::UpgradeDone), LiveState::Upgrading, 3, 3, 2, 1},
        {Event(UpdateEventKind::Connecting), LiveState::Verifying, 3, 3, 2, 1},
        {Event(UpdateEventKind::VersionRead), LiveState::Verifying, 3, 3, 2, 1},
    };
    UtcMoment since = tracker.Progress().StateSince;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const LiveState before = tracker.Progress().State;
        tracker.OnUpdateEvent(steps[i].Happened);
        const LiveProgress now = tracker.Progress();
        EXPECT_EQ(now.State, steps[i].State);
        EXPECT_EQ(now.BlocksDone, steps[i].Done);
        EXPECT_EQ(now.BlocksTotal, steps[i].Total);
        EXPECT_EQ(now.Resends, steps[i].Resends);
        EXPECT_EQ(now.FReplies, steps[i].FReplies);
        if (now.State != before) {
            // Not strictly later, as two events can fall within one tick of the clock.
            EXPECT_GE(now.StateSince, since) << "a new step's time";
        } else {
            EXPECT_EQ(now.StateSince, since) << "the same step keeps its time";
        }
        since = now.StateSince;
        // The DownloadStarted row has 0 of 3 blocks done, so no rate is asked of it.
        if (now.State == LiveState::Downloading && now.BlocksDone > 0) {
            EXPECT_TRUE(now.BytesPerSecond);
        }
    }

    // Nothing after the end.
    tracker.End();
    tracker.OnUpdateEvent(Event(UpdateEventKind::DownloadStarted, 0, 9));
    EXPECT_EQ(tracker.Progress().State, LiveState::Verifying);
}

}  // namespace
}  // namespace pellor::records
