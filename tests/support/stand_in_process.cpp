/*
 * Runs pieces of a test under other conditions by forking: one child hands its result back as
 * text, another holds a device until told to go. Both children talk to the parent over pipes,
 * where an end of file counts as an answer as much as a byte does, so each side closes the ends it
 * does not use. The ids of nobody are looked up before the fork and adopted in the child, while
 * the scope at the end switches this process itself and back.
 */
#include "stand_in_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace pellor::test {
namespace {

struct Unprivileged {
    uid_t User = 0;
    gid_t Group = 0;
};

// Looked up before forking: the child calls nothing that takes a lock.
std::optional<Unprivileged> NobodyIds() {
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    if (user == nullptr || grp == nullptr) return std::nullopt;
    return Unprivileged{user->pw_uid, grp->gr_gid};
}

// In the child: become nobody without other groups, and stay visible in
// /proc to other processes of that user, as an ordinary program is.
bool DropTo(const Unprivileged& ids) {
    // The order matters: once the user is no longer root, neither the groups nor the group id
    // could be changed. Setting real, effective and saved ids together leaves no root id to return
    // to.
    if (setgroups(0, nullptr) != 0 || setresgid(ids.Group, ids.Group, ids.Group) != 0 ||
        setresuid(ids.User, ids.User, ids.User) != 0)
        return false;
    // The kernel clears this flag when the ids change, so it is set after them.
    return prctl(PR_SET_DUMPABLE, 1) == 0;
}

void WriteAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t done = write(fd, text.data() + sent, text.size() - sent);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        sent += static_cast<size_t>(done);
    }
}

}  // namespace

bool CanDropPrivileges() { return geteuid() == 0 && NobodyIds().has_value(); }

// The child writes what work returned into a pipe and exits. The parent reads to the end of the
// file before it waits, as a child with more output than the pipe holds would otherwise block for
// ever.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work) {
    const bool root = geteuid() == 0;
    const std::optional<Unprivileged> ids = NobodyIds();
    if (root && !ids) return std::nullopt;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (root && !DropTo(*ids)) _exit(2);
        WriteAll(channel[1], work());
        // _exit skips exit handlers and buffered output that the child copied from the parent.
        _exit(0);
    }
    // With this end still open here, the read below would not see the end of the file. After a
    // failed fork it makes the loop end at once.
    close(channel[1]);
    std::string output;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

StandInProcess::StandInProcess(const std::string& program, const std::string& holdPath, bool unprivileged,
                               bool lock) {
    const std::optional<Unprivileged> ids = NobodyIds();
    const bool drop = unprivileged && geteuid() == 0;
    if (drop && !ids) return;
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    Child = fork();
    if (Child == 0) {
        close(ready[0]);
        // Its own copy of this end would keep the child's read from ending when the parent lets
        // go.
        close(release[1]);
        if (drop && !DropTo(*ids)) _exit(2);
        prctl(PR_SET_NAME, program.c_str());
        if (!holdPath.empty()) {
            const int fd = open(holdPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) _exit(3);
            if (lock && flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(4);
        }
        // Sent only after every step asked for has succeeded; an earlier _exit closes the pipe
        // instead, and the parent reads 0 bytes.
        WriteAll(ready[1], "r");
        char ignored;
        while (read(release[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    Release = release[1];
    char signal = 0;
    ssize_t got;
    while ((got = read(ready[0], &signal, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    Running = Child > 0 && got == 1;
}

StandInProcess::~StandInProcess() {
    // Closing comes before waiting, since the child's read ends on this close.
    if (Release >= 0) close(Release);
    if (Child > 0) waitpid(Child, nullptr, 0);
}

UnprivilegedScope::UnprivilegedScope() {
    const std::optional<Unprivileged> ids = NobodyIds();
    if (geteuid() != 0 || !ids) return;
    const int count = getgroups(0, nullptr);
    Groups.resize(static_cast<size_t>(std::max(count, 0)));
    if (count > 0) Groups.resize(static_cast<size_t>(std::max(getgroups(count, Groups.data()), 0)));
    // Set before the ids change, so that a switch that fails halfway is undone too.
    Restore = true;
    // Groups first: once the user is nobody, they can no longer be changed.
    Dropped = setgroups(0, nullptr) == 0 && setegid(ids->Group) == 0 && seteuid(ids->User) == 0;
}

UnprivilegedScope::~UnprivilegedScope() {
    if (!Restore) return;
    // Root's saved user id lets it come back; then its groups. A test that
    // cannot become root again must not go on as half of each.
    if (seteuid(0) != 0 || setegid(0) != 0 || setgroups(Groups.size(), Groups.data()) != 0) std::abort();
}

}  // namespace pellor::test
