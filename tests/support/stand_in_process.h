// Other processes for the open-failure tests: one that runs a piece of the
// test as an unprivileged user (root, as CI runs, may open anything and
// ignores exclusive mode), and one that stands in for another program,
// under that program's name, holding a device or just running.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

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
    // (TIOCEXCL) when one is given, as nobody when unprivileged.
    explicit StandInProcess(const std::string& program, const std::string& holdPath = {},
                            bool unprivileged = false);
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

}  // namespace pellor::test
