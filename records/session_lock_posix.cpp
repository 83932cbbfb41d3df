#include "session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellor::records {
namespace {

std::string SystemReason(int error) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text;
}

int FlockRetrying(int descriptor, int operation) {
    int result;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

SessionLock::~SessionLock() { Release(); }

Outcome SessionLock::Take(const std::string& folder, const std::string& session) {
    Release();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Outcome::Failure("cannot create " + folder + ": " + SystemReason(errno));
    const std::string path = folder + "/" + session;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return Outcome::Failure("cannot create " + path + ": " + SystemReason(errno));
    if (FlockRetrying(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        return Outcome::Failure("cannot lock " + path + ": " + SystemReason(error));
    }
    Descriptor = descriptor;
    FilePath = path;
    return Outcome::Success();
}

void SessionLock::Release() {
    if (Descriptor < 0) return;
    // Removed before the lock goes, so nobody finds it unheld and alive.
    ::unlink(FilePath.c_str());
    ::close(Descriptor);
    Descriptor = -1;
    FilePath.clear();
}

bool SessionLock::IsHeld(const std::string& folder, const std::string& session) {
    const std::string path = folder + "/" + session;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // A file we may not open belongs to someone alive as far as we can tell.
    if (descriptor < 0) return errno != ENOENT;
    const bool held = FlockRetrying(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held) ::unlink(path.c_str());
    ::close(descriptor);
    return held;
}

}  // namespace pellor::records
