// Other processes for the open-failure tests: one that runs a piece of the
// test as an unprivileged user (root, as CI runs, may open anything and
// ignores exclusive mode), and one that stands in for another program,
// under that program's name, holding a device or just running.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pellor::test {

// Whether this process can switch to the user nobody (it runs as root).
bool CanDropPrivileges();

// Runs work in a child process as nobody:nogroup without other groups (or
// as this user, when not root) and returns what it returned; nothing when
// the child could not switch or died.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work);

class StandInProcess {
public:
    // A process named program that holds holdPath open in exclusive mode
    // (TIOCEXCL) when one is given, as nobody when unprivileged. With lock it
    // also takes the lock another Pellor would (flock), which keeps out root too.
    explicit StandInProcess(const std::string& program, const std::string& holdPath = {},
                            bool unprivileged = false, bool lock = false);
    ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // True once it runs (and holds the device, when asked to).
    bool Ready() const { return Running; }
    pid_t Pid() const { return Child; }

private:
    pid_t Child = -1;
    int Release = -1;  // closed to end the process
    bool Running = false;
};

// Within its scope this process acts as nobody:nogroup without other groups
// (effective ids only, so the scope's end brings root back); nothing changes
// when the process is not root.
class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

    bool Active() const { return Dropped; }

private:
    bool Dropped = false;
    bool Restore = false;
    std::vector<gid_t> Groups;
};

}  // namespace pellor::test
