// Tells whether the program that began an attempt still runs. Each open
// journal holds an exclusive lock on a file of its own beside the journal for
// as long as it is open; the system drops the lock when the program dies,
// however it dies. So an attempt still "running" whose session file nobody
// holds was cut short (power cut, kill -9), while the window and a station on
// one PC never take each other's attempts for dead.
#pragma once

#include <string>

#include "outcome.h"

namespace pellor::records {

class SessionLock {
public:
    SessionLock() = default;
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // Creates and locks folder/session.
    Outcome Take(const std::string& folder, const std::string& session);
    // Unlocks and removes the file; safe to call twice.
    void Release();

    // True when session's file exists and someone holds its lock. A file
    // nobody holds is removed on the way.
    static bool IsHeld(const std::string& folder, const std::string& session);

private:
    int Descriptor = -1;
    std::string FilePath;
};

}  // namespace pellor::records
