// A unit in progress as the line's live view shows it: who it is, which
// step it is at and how far it has come. The station's live publisher
// writes one row of these per port; the tracker makes them from the
// engine's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attempt_record.h"

namespace pellor::records {

enum class LiveState {
    Connecting,   // the port opened, Connect Antenna and the version asked
    Downloading,  // blocks going out
    Confirming,   // every block acknowledged, END sent, the image not yet confirmed
    Upgrading,    // the antenna reprograms itself
    Verifying,    // asked for its version again after the upgrade
};

// Stable lower-case words, as the database's state column takes them.
std::string_view LiveStateKey(LiveState state);

// What does not change while the attempt runs; shared, so that handing a
// new state over copies no text.
struct LiveIdentity {
    std::string Port;       // "COM3"
    std::string AttemptId;  // the journal's id of the attempt
    std::optional<std::string> UnitId;
    std::string Product;
    std::optional<std::string> Release;
    UtcMoment Started{};
};

// The identity of the attempt a record was begun for.
LiveIdentity LiveIdentityOf(const AttemptRecord& record);

struct LiveProgress {
    LiveState State = LiveState::Connecting;
    UtcMoment StateSince{};  // when the unit entered State
    uint64_t BlocksDone = 0;
    uint64_t BlocksTotal = 0;
    std::optional<double> BytesPerSecond;  // since the download started
    uint64_t Resends = 0;
    uint64_t FReplies = 0;

    bool operator==(const LiveProgress&) const = default;
};

}  // namespace pellor::records
