/*
 * Turns a live state into the word its database row holds, and copies from an attempt's record the
 * six fields that stay fixed while it runs.
 */
#include "live_unit.h"

namespace pellor::records {

std::string_view LiveStateKey(LiveState state) {
    switch (state) {
        case LiveState::Connecting:
            return "connecting";
        case LiveState::Downloading:
            return "downloading";
        case LiveState::Confirming:
            return "confirming";
        case LiveState::Upgrading:
            return "upgrading";
        case LiveState::Verifying:
            return "verifying";
    }
    return "connecting";
}

LiveIdentity LiveIdentityOf(const AttemptRecord& record) {
    // The values are positional and must follow LiveIdentity's field order.
    return {record.Port, record.AttemptId, record.UnitId, record.Product, record.Release, record.Started};
}

}  // namespace pellor::records
