// One attempt's record, made from the engine's events and kept in the
// station journal: begun before the unit's first frame, finished when the
// attempt ends. pellor-flash and the window both record through it, so the
// figures mean the same whichever front end made them.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "attempt_record.h"
#include "journal.h"
#include "outcome.h"
#include "update_events.h"

namespace pellor::records {

// Where an attempt's end comes from.
enum class AttemptEnd {
    // The front end says when it ended and why (End); the events only fill
    // in the figures.
    FromFrontEnd,
    // The download's own events end it: the upgrade done, a stop, a failure
    // of the download, the port closed. For the window, where nothing else
    // judges a download.
    FromEvents,
};

class AttemptRecorder final : public UpdateObserver {
public:
    // record: made by BeginAttempt and filled with what the front end knows
    // (product, port, image, unit id, ...).
    AttemptRecorder(Journal& journal, AttemptRecord record, AttemptEnd ending = AttemptEnd::FromFrontEnd);

    // Before the first frame. A failure means the unit must not start; the
    // reason says why.
    Outcome Begin();
    // Any thread: only the events the session publishes while the attempt runs.
    void OnUpdateEvent(const UpdateEvent& event) override;
    // The attempt's result; the first call decides, later ones change nothing.
    void End(AttemptResult result, std::string cause = {}, std::string causeText = {});
    // Writes the ended record into the journal. It may be called again after
    // a failure until it lands; once it has, it does nothing.
    Outcome Finish();

    bool HasBegun() const;
    bool HasEnded() const;
    // Ended, and not yet in the journal.
    bool FinishPending() const;
    AttemptRecord Record() const;

private:
    void EndLocked(AttemptResult result, std::string cause, std::string causeText);
    void EndFromEvent(const UpdateEvent& event);

    Journal& Target;
    const AttemptEnd Ending;
    mutable std::mutex Guard;
    AttemptRecord Current;
    bool Begun = false;
    bool Journaled = false;
    uint32_t BaudRate = 0;
    uint32_t Blocks = 0;
    bool Confirmed = false;  // the E reply came: the unit has the whole image
    std::optional<std::chrono::steady_clock::time_point> DownloadStarted;
    // When the record was taken: the end is its start plus the time since
    // on a steady clock, so a wall clock set back meanwhile changes nothing.
    const std::chrono::steady_clock::time_point Since = std::chrono::steady_clock::now();
};

// Counts a resend or an F reply; false for any other event. An F reply
// sends the frame again at once: a resend as well.
bool CountResend(const UpdateEvent& event, uint64_t& resends, uint64_t& fReplies);

// The share of a stop-and-wait line's capacity a download used: the time
// its exchanges (the length, every block, the end) take on the wire at this
// speed, over the time they took.
std::optional<double> LineEfficiency(uint32_t baudRate, uint32_t blocks, std::chrono::duration<double> took);

}  // namespace pellor::records
