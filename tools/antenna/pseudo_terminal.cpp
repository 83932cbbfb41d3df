/*
 * Creates a pseudo-terminal whose host side opens like a serial port, and can publish it as a
 * COM<n> symbolic link. Open has to succeed before Link, which points at the path Open finds.
 * HangUp takes both down again, and the destructor runs it too.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pellor {
namespace {

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

PseudoTerminal::~PseudoTerminal() { HangUp(); }

bool PseudoTerminal::Open() {
    MasterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (MasterFd < 0) {
        Reason = Failed("posix_openpt");
        return false;
    }
    char name[256];
    if (grantpt(MasterFd) != 0 || unlockpt(MasterFd) != 0 || ptsname_r(MasterFd, name, sizeof name) != 0) {
        Reason = Failed("preparing the pseudo-terminal");
        return false;
    }
    HostPath = name;
    // Kept open until HangUp: on Linux the master reports a hang-up once the last host side
    // closes, and UnreadByHost asks through this descriptor.
    HostSideFd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (HostSideFd < 0) {
        Reason = Failed("opening " + HostPath);
        return false;
    }
    // Raw, so no byte of a frame is taken for a line-editing character.
    termios t{};
    if (tcgetattr(HostSideFd, &t) != 0) {
        Reason = Failed("tcgetattr");
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(HostSideFd, TCSANOW, &t) != 0) {
        Reason = Failed("tcsetattr");
        return false;
    }
    // With the line full, a write then returns EAGAIN instead of blocking.
    const int flags = fcntl(MasterFd, F_GETFL);
    if (flags < 0 || fcntl(MasterFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        Reason = Failed("fcntl");
        return false;
    }
    return true;
}

bool PseudoTerminal::Link(const std::string& folder, int32_t portNumber) {
    const std::string entry = folder + "/COM" + std::to_string(portNumber);
    struct stat info;
    // lstat looks at the link itself and stat at its target, so a dangling link may be replaced,
    // while a working link or an ordinary file is refused.
    if (lstat(entry.c_str(), &info) == 0) {
        struct stat target;
        if (!S_ISLNK(info.st_mode) || stat(entry.c_str(), &target) == 0) {
            Reason = entry + " already exists";
            return false;
        }
        unlink(entry.c_str());  // a link left by an antenna that is gone
    }
    if (symlink(HostPath.c_str(), entry.c_str()) != 0) {
        Reason = Failed("linking " + entry);
        return false;
    }
    LinkedAs = entry;
    return true;
}

void PseudoTerminal::Unlink() {
    if (LinkedAs.empty()) return;
    // Only our own link: another antenna may have taken the number since.
    std::vector<char> target(HostPath.size() + 2);
    // readlink cuts a long target without notice; the spare room keeps a longer path from passing
    // for HostPath.
    const ssize_t length = readlink(LinkedAs.c_str(), target.data(), target.size());
    if (length >= 0 && std::string(target.data(), static_cast<size_t>(length)) == HostPath)
        unlink(LinkedAs.c_str());
    LinkedAs.clear();
}

void PseudoTerminal::HangUp() {
    // Done before closing: once the terminal is released, another antenna could get the same path,
    // and its link would look like ours.
    Unlink();
    if (HostSideFd >= 0) close(HostSideFd);
    if (MasterFd >= 0) close(MasterFd);
    // Makes a second call, such as the destructor's, harmless.
    HostSideFd = -1;
    MasterFd = -1;
}

int PseudoTerminal::UnreadByHost() const {
    int count = 0;
    if (HostSideFd < 0 || ioctl(HostSideFd, FIONREAD, &count) != 0) return 0;
    return count;
}

}  // namespace pellor
