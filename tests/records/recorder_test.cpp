// The recorder between the engine's events and the journal: the figures it
// takes from the events, the end it judges for the window, and the journal
// told before the first frame and at the end.
#include <gtest/gtest.h>

#include <thread>

#include "attempt_recorder.h"
#include "test_files.h"

namespace pellor::records {
namespace {

// Feeds made-up engine events to an AttemptRecorder and reads the attempt back from a real journal
// in a temporary folder. Begin writes the running attempt, events or End settle how it ended, and
// Finish writes that end, so the tests call them in this order. Download is the shared event
// sequence, and it sleeps so that the line efficiency has a real duration to be measured over.
// With AttemptEnd::FromEvents the events decide the result; without it only End does.
UpdateEvent Event(UpdateEventKind kind) {
    UpdateEvent event;
    event.Kind = kind;
    return event;
}

// A download of three blocks at 115200 baud, with one resend and one F
// reply, up to the E reply.
void Download(UpdateObserver& observer) {
    UpdateEvent opened = Event(UpdateEventKind::PortOpened);
    opened.BaudRate = 115200;
    observer.OnUpdateEvent(opened);
    observer.OnUpdateEvent(Event(UpdateEventKind::Connected));
    UpdateEvent version = Event(UpdateEventKind::VersionRead);
    version.Version = 123;
    observer.OnUpdateEvent(version);
    UpdateEvent started = Event(UpdateEventKind::DownloadStarted);
    // 700 bytes make two full blocks of 256 and a last one of 188.
    started.Length = 700;
    started.Blocks = 3;
    observer.OnUpdateEvent(started);
    observer.OnUpdateEvent(Event(UpdateEventKind::Resend));
    for (uint32_t block = 1; block <= 3; ++block) {
        UpdateEvent acknowledged = Event(UpdateEventKind::BlockAcknowledged);
        acknowledged.Block = block;
        acknowledged.Blocks = 3;
        // Bytes is the running total and not the block's own size: 256, 512, then 700.
        acknowledged.Bytes = block == 3 ? 700 : block * 256;
        observer.OnUpdateEvent(acknowledged);
        // With the Resend before the first block this makes two repeated frames, so three blocks
        // cost five exchanges on the line.
        if (block == 2) observer.OnUpdateEvent(Event(UpdateEventKind::FReply));
    }
    // Five exchanges of 296 bytes take 0.128 s on the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This is the E reply. It closes the span that the line efficiency is measured over, so it has
    // to come after the sleep.
    UpdateEvent confirmed = Event(UpdateEventKind::ImageConfirmed);
    confirmed.Bytes = 700;
    observer.OnUpdateEvent(confirmed);
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Store.Open(Folder.Path() + "/journal.sqlite3")); }

    AttemptRecord Started() {
        AttemptRecord record = BeginAttempt("bench-1");
        record.Port = "COM3";
        record.ImageName = "K15hostfrimwareV2.bin";
        return record;
    }
    // An id that is not found gives a default record, so the caller's comparisons fail instead of
    // an empty optional being read.
    AttemptRecord Stored(const std::string& id) {
        std::optional<AttemptRecord> stored;
        EXPECT_TRUE(Store.Find(id, stored));
        return stored.value_or(AttemptRecord{});
    }

    // Declared before Store, so it is destroyed after it and the folder outlives the journal kept
    // inside.
    test::TempFolder Folder;
    Journal Store;
};

TEST_F(RecorderTest, JournalsTheStartThenTheFiguresOfTheWholeAttempt) {
    AttemptRecorder recorder(Store, Started(), AttemptEnd::FromEvents);
    ASSERT_TRUE(recorder.Begin());
    const std::string id = recorder.Record().AttemptId;
    // The row is in the journal as Running before a single event has been sent.
    EXPECT_EQ(Stored(id).Result, AttemptResult::Running);

    Download(recorder);
    // After the E reply the unit reprograms itself: a line lost now is no failure.
    recorder.OnUpdateEvent(Event(UpdateEventKind::PortFault));
    // The same LinkLost failure ends an attempt that is still downloading, as the next test shows.
    // After ImageConfirmed it is passed over, and UpgradeDone decides.
    UpdateEvent lost = Event(UpdateEventKind::Failed);
    lost.Cause = FailureCause::LinkLost;
    recorder.OnUpdateEvent(lost);
    EXPECT_FALSE(recorder.HasEnded());
    recorder.OnUpdateEvent(Event(UpdateEventKind::UpgradeDone));
    ASSERT_TRUE(recorder.HasEnded());
    ASSERT_TRUE(recorder.Finish());

    const AttemptRecord stored = Stored(id);
    EXPECT_EQ(stored.Result, AttemptResult::Succeeded);
    EXPECT_EQ(stored.VersionBefore, 123u);
    EXPECT_EQ(stored.BytesAcknowledged, 700u);
    EXPECT_EQ(stored.Resends, 2u) << "an F reply sends the frame again too";
    EXPECT_EQ(stored.FReplies, 1u);
    ASSERT_TRUE(stored.LineEfficiency);
    // Five exchanges of 296 bytes at ten bits a byte are 14800 bits, or 0.128 s at 115200 baud.
    // Over at least 0.2 s that is 0.642 at most, hence the bound of 0.65. The low bound leaves
    // room for a slow machine.
    EXPECT_GT(*stored.LineEfficiency, 0.1);
    EXPECT_LT(*stored.LineEfficiency, 0.65);
    EXPECT_TRUE(stored.Ended);
    EXPECT_EQ(stored, recorder.Record());
}

TEST_F(RecorderTest, TheWindowsDownloadEndsAsItsEventsSay) {
    UpdateEvent lost = Event(UpdateEventKind::Failed);
    lost.Cause = FailureCause::LinkLost;
    UpdateEvent fault = Event(UpdateEventKind::PortFault);
    fault.Detail = "WriteFile() failed: Input/output error";
    // Each case is the last thing heard during a download, before any E reply. A failure or a port
    // fault counts as Failed, while a stop or a closed port counts as Stopped.
    const struct {
        UpdateEvent Last;
        AttemptResult Result;
        std::string Cause;
    } cases[] = {
        {lost, AttemptResult::Failed, "link_lost"},
        {fault, AttemptResult::Failed, "port_fault"},
        {Event(UpdateEventKind::Stopped), AttemptResult::Stopped, "stopped"},
        {Event(UpdateEventKind::PortClosed), AttemptResult::Stopped, "port_closed"},
    };
    for (const auto& each : cases) {
        AttemptRecorder recorder(Store, Started(), AttemptEnd::FromEvents);
        ASSERT_TRUE(recorder.Begin());
        UpdateEvent started = Event(UpdateEventKind::DownloadStarted);
        started.Blocks = 4;
        recorder.OnUpdateEvent(started);
        recorder.OnUpdateEvent(each.Last);
        // What comes after the end changes nothing.
        recorder.OnUpdateEvent(Event(UpdateEventKind::UpgradeDone));
        ASSERT_TRUE(recorder.Finish());
        const AttemptRecord stored = Stored(recorder.Record().AttemptId);
        EXPECT_EQ(stored.Result, each.Result) << each.Cause;
        EXPECT_EQ(stored.Cause, each.Cause);
        EXPECT_FALSE(stored.CauseText.empty()) << each.Cause;
        EXPECT_FALSE(stored.LineEfficiency) << "no E reply, no efficiency";
    }
}

TEST_F(RecorderTest, TheFrontEndJudgesTheEndWhenItSaysSo) {
    // Without AttemptEnd::FromEvents the recorder still takes figures from events, but a Stopped
    // event does not end the attempt.
    AttemptRecorder recorder(Store, Started());
    ASSERT_TRUE(recorder.Begin());
    recorder.OnUpdateEvent(Event(UpdateEventKind::Stopped));
    EXPECT_FALSE(recorder.HasEnded());
    recorder.End(AttemptResult::Failed, "no_response", "no valid reply for 30 s");
    // The first end stands: this second call must change neither the result nor the cause.
    recorder.End(AttemptResult::Succeeded);
    ASSERT_TRUE(recorder.Finish());
    const AttemptRecord stored = Stored(recorder.Record().AttemptId);
    EXPECT_EQ(stored.Result, AttemptResult::Failed);
    EXPECT_EQ(stored.Cause, "no_response");
    EXPECT_EQ(stored.CauseText, "no valid reply for 30 s");
}

TEST_F(RecorderTest, AFailedBeginSaysWhyAndAFailedFinishLandsLater) {
    // Never opened, so Begin fails with the journal's own reason and the attempt does not count as
    // begun.
    Journal closed;
    AttemptRecorder refused(closed, Started());
    const Outcome begun = refused.Begin();
    EXPECT_FALSE(begun);
    EXPECT_NE(begun.Reason().find("not open"), std::string::npos) << begun.Reason();
    EXPECT_FALSE(refused.HasBegun());

    AttemptRecorder recorder(Store, Started());
    ASSERT_TRUE(recorder.Begin());
    EXPECT_FALSE(recorder.Finish()) << "nothing to finish while it runs";
    recorder.End(AttemptResult::Stopped, "interrupted", "interrupted");
    // Taken before the close, to open the same journal again below.
    const std::string path = Store.Path();
    Store.Close();
    // The end is already judged but cannot be written. The recorder keeps it pending, and the same
    // call succeeds once the journal is open again.
    EXPECT_FALSE(recorder.Finish());
    EXPECT_TRUE(recorder.FinishPending());
    ASSERT_TRUE(Store.Open(path));
    ASSERT_TRUE(recorder.Finish());
    EXPECT_FALSE(recorder.FinishPending());
    EXPECT_EQ(Stored(recorder.Record().AttemptId).Result, AttemptResult::Stopped);
}

// A wall clock that NTP sets back an hour while the unit runs: the attempt
// still ends as it ended, and its end lands in the journal.
UtcMoment SteppedClockNow() {
    // The system clock may tick finer than a microsecond, and a finer time does not convert to a
    // coarser one by itself, so it is rounded down first.
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()) -
           std::chrono::hours(1);
}

TEST_F(RecorderTest, AClockSetBackWhileTheUnitRunsChangesNeitherResultNorRecord) {
    // The steady clock is not moved by the step, and it is read before the attempt begins, so it
    // gives an upper bound for the attempt's length.
    const auto began = std::chrono::steady_clock::now();
    AttemptRecorder recorder(Store, Started());
    ASSERT_TRUE(recorder.Begin());
    Download(recorder);
    // Set only now, so that Started comes from the true clock. An end taken straight from this
    // clock would lie almost an hour before the start.
    UseWallClock(&SteppedClockNow);
    recorder.End(AttemptResult::Succeeded);
    const Outcome finished = recorder.Finish();
    // Put back before the assertion, which leaves the test on failure and would otherwise leave
    // the false clock to later tests.
    UseWallClock(nullptr);
    ASSERT_TRUE(finished) << finished.Reason();
    const auto took = std::chrono::steady_clock::now() - began;
    const AttemptRecord stored = Stored(recorder.Record().AttemptId);
    EXPECT_EQ(stored.Result, AttemptResult::Succeeded);
    ASSERT_TRUE(stored.Ended);
    // The end has to follow from the time that really passed: no less than the 200 ms slept in
    // Download, and no more than the steady clock saw.
    EXPECT_GE(*stored.Ended - stored.Started, std::chrono::milliseconds(200)) << "the download's own time";
    EXPECT_LE(*stored.Ended - stored.Started, took);
}

}  // namespace
}  // namespace pellor::records
