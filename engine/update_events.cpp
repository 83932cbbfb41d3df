/*
 * Turns update facts into stable text and drops observers from the session's list. The two key
 * functions return fixed words, with an empty string for None.
 */
#include "update_events.h"

#include <algorithm>

namespace pellor {

// The remainder is not padded: 150 gives "1.50", 105 gives "1.5" and 7 gives "0.7".
std::string VersionText(uint32_t version) {
    return std::to_string(version / 100) + "." + std::to_string(version % 100);
}

// There is no default label, so a compiler's switch warnings can point out a new cause that has no
// key yet.
const char* CauseKey(FailureCause cause) {
    switch (cause) {
        case FailureCause::None:
            break;
        case FailureCause::PortNotOpen:
            return "port_not_open";
        case FailureCause::PortOpenFailed:
            return "port_open_failed";
        case FailureCause::MonitorFailed:
            return "monitor_failed";
        case FailureCause::FileRefused:
            return "file_refused";
        case FailureCause::FileUnreadable:
            return "file_unreadable";
        case FailureCause::ImageChanged:
            return "image_changed";
        case FailureCause::LinkLost:
            return "link_lost";
    }
    return "";
}

const char* RefusalKey(FileRefusal refusal) {
    switch (refusal) {
        case FileRefusal::None:
            break;
        case FileRefusal::NoFile:
            return "no_file";
        case FileRefusal::WrongProduct:
            return "wrong_product";
        case FileRefusal::Empty:
            return "empty";
        case FileRefusal::TooLarge:
            return "too_large";
        case FileRefusal::CannotOpen:
            return "cannot_open";
    }
    return "";
}

void UpdateObservers::Remove(UpdateObserver& observer) {
    // Matches by address and keeps the order of the rest; an observer that was not added changes
    // nothing.
    List.erase(std::remove(List.begin(), List.end(), &observer), List.end());
}

}  // namespace pellor
