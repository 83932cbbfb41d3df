/*
 * Turns an attempt's events into one record and carries it into the journal. The record starts as
 * running; OnUpdateEvent fills in its figures, and the end comes from End or, in FromEvents mode,
 * also from EndFromEvent. Both lead to EndLocked, where the first result wins and the record
 * freezes. Begin and Finish write it to the journal. One mutex guards this state, so events and
 * front-end calls may come from different threads.
 */
#include "attempt_recorder.h"

#include "command_frame.h"
#include "reply_frame.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor::records {
namespace {

// What an attempt cut short by Close Comm or the window's end is called.
constexpr char CausePortClosed[] = "port_closed";
constexpr char CauseStopped[] = "stopped";
constexpr char CausePortFault[] = "port_fault";

}  // namespace

std::optional<double> LineEfficiency(uint32_t baudRate, uint32_t blocks, std::chrono::duration<double> took) {
    // Without a speed or elapsed time there is no share to give, and the divisions below would be
    // by zero.
    if (baudRate == 0 || took.count() <= 0) return std::nullopt;
    // Ten bits a byte on the line: a start bit, eight, a stop bit.
    const double exchanges = blocks + 2.0;
    // Were a command and its reply 150 bytes together, 100 blocks would make 102 exchanges and 102
    // * 150 * 10 / 115200 = 1.328 s on the line; a download that took 1.66 s then gives 0.8.
    const double lineSeconds =
        exchanges * static_cast<double>(CommandFrame::Size + ReplyFrameSize) * 10.0 / baudRate;
    return lineSeconds / took.count();
}

// An F reply raises both counters, so fReplies is a part of resends and the two must not be added
// up.
bool CountResend(const UpdateEvent& event, uint64_t& resends, uint64_t& fReplies) {
    if (event.Kind == UpdateEventKind::FReply) ++fReplies;
    if (event.Kind != UpdateEventKind::Resend && event.Kind != UpdateEventKind::FReply) return false;
    ++resends;
    return true;
}

AttemptRecorder::AttemptRecorder(Journal& journal, AttemptRecord record, AttemptEnd ending)
    : Target(journal), Ending(ending), Current(std::move(record)) {
    // Whatever the caller left in the result is cleared, because events are taken only while it is
    // Running.
    Current.Result = AttemptResult::Running;
    Current.Ended.reset();
}

Outcome AttemptRecorder::Begin() {
    std::lock_guard lock(Guard);
    AttemptRecord record = Current;
    Outcome begun = Target.Begin(record);
    if (begun) Begun = true;
    return begun;
}

void AttemptRecorder::OnUpdateEvent(const UpdateEvent& event) {
    std::lock_guard lock(Guard);
    if (Current.Result != AttemptResult::Running) return;
    switch (event.Kind) {
        case UpdateEventKind::PortOpened:
            // Kept for the efficiency at ImageConfirmed. While no speed has arrived it is 0, and
            // LineEfficiency gives nothing.
            BaudRate = event.BaudRate;
            break;
        case UpdateEventKind::VersionRead:
            // The version before the download; a later query is the version after.
            if (!DownloadStarted)
                Current.VersionBefore = event.Version;
            else
                Current.VersionAfter = event.Version;
            break;
        case UpdateEventKind::DownloadStarted:
            DownloadStarted = std::chrono::steady_clock::now();
            Blocks = event.Blocks;
            // The byte count starts afresh with a download, while resends and F replies add up
            // over the whole attempt.
            Current.BytesAcknowledged = 0;
            break;
        case UpdateEventKind::BlockAcknowledged:
            Current.BytesAcknowledged = event.Bytes;
            break;
        case UpdateEventKind::Resend:
        case UpdateEventKind::FReply:
            CountResend(event, Current.Resends, Current.FReplies);
            break;
        case UpdateEventKind::ImageConfirmed:
            Confirmed = true;
            Current.BytesAcknowledged = event.Bytes;
            if (DownloadStarted)
                Current.LineEfficiency =
                    LineEfficiency(BaudRate, Blocks, std::chrono::steady_clock::now() - *DownloadStarted);
            break;
        default:
            break;
    }
    // Runs after the figures are updated and under the same lock, so what the ending event brings
    // is still in the record.
    if (Ending == AttemptEnd::FromEvents) EndFromEvent(event);
}

// Called with Guard held, so it must use EndLocked: End would lock the same mutex again.
void AttemptRecorder::EndFromEvent(const UpdateEvent& event) {
    switch (event.Kind) {
        case UpdateEventKind::UpgradeDone:
            EndLocked(AttemptResult::Succeeded, {}, {});
            break;
        case UpdateEventKind::Stopped:
            EndLocked(AttemptResult::Stopped, CauseStopped, Text(TextStopped));
            break;
        case UpdateEventKind::PortClosed:
            EndLocked(AttemptResult::Stopped, CausePortClosed, Text(TextPortClosing));
            break;
        case UpdateEventKind::PortFault:
            // The antenna reprograms itself once it has the whole image,
            // whatever becomes of the line.
            if (!Confirmed) EndLocked(AttemptResult::Failed, CausePortFault, event.Detail);
            break;
        case UpdateEventKind::Failed:
            switch (event.Cause) {
                case FailureCause::FileUnreadable:
                    EndLocked(AttemptResult::Failed, CauseKey(event.Cause), Text(TextFileUnreadable));
                    break;
                case FailureCause::ImageChanged:
                    EndLocked(AttemptResult::Failed, CauseKey(event.Cause), Text(TextImageChanged));
                    break;
                case FailureCause::LinkLost:
                    if (!Confirmed)
                        EndLocked(AttemptResult::Failed, CauseKey(event.Cause), Text(TextLinkLost));
                    break;
                // Other causes do not end the attempt here; it runs on until a later event or End
                // does.
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void AttemptRecorder::End(AttemptResult result, std::string cause, std::string causeText) {
    std::lock_guard lock(Guard);
    EndLocked(result, std::move(cause), std::move(causeText));
}

// Needs Guard held. Running is refused as a result because it is the mark of an attempt that has
// not ended.
void AttemptRecorder::EndLocked(AttemptResult result, std::string cause, std::string causeText) {
    if (Current.Result != AttemptResult::Running || result == AttemptResult::Running) return;
    Current.Result = result;
    Current.Cause = std::move(cause);
    Current.CauseText = std::move(causeText);
    // A start at 12:00:00 and 90 steady seconds since construction give 12:01:30, whatever the
    // wall clock did. The steady clock does not go back, so the end cannot come before the start.
    Current.Ended = Current.Started +
                    std::chrono::floor<std::chrono::microseconds>(std::chrono::steady_clock::now() - Since);
}

Outcome AttemptRecorder::Finish() {
    std::lock_guard lock(Guard);
    if (Current.Result == AttemptResult::Running) return Outcome::Failure("the attempt has not ended yet");
    if (Journaled) return Outcome::Success();
    Outcome finished = Target.Finish(Current);
    // Set only on success, so FinishPending stays true after a failed write and the caller knows
    // to call Finish again.
    if (finished) Journaled = true;
    return finished;
}

bool AttemptRecorder::HasBegun() const {
    std::lock_guard lock(Guard);
    return Begun;
}

bool AttemptRecorder::HasEnded() const {
    std::lock_guard lock(Guard);
    return Current.Result != AttemptResult::Running;
}

bool AttemptRecorder::FinishPending() const {
    std::lock_guard lock(Guard);
    return Current.Result != AttemptResult::Running && !Journaled;
}

// A copy made under the lock, which the caller can read while events go on changing the original.
AttemptRecord AttemptRecorder::Record() const {
    std::lock_guard lock(Guard);
    return Current;
}

}  // namespace pellor::records
