/*
 * Sets up the surroundings of a serial line for tests: environment variables that choose the ports
 * folder, a pseudo-terminal pair whose far end the test plays, and the antenna program as a child
 * process. The terminal's far end is non-blocking, so sending and receiving poll around it. The
 * child's output collects in one buffer, from which the constructor takes the first line as the
 * terminal's path, and its exit status is gathered once and then remembered.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellor::test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that 0 means the deadline has passed: with 0.3 ms left it gives 1, and a caller
// does not stop early or poll without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Takes the error as an argument because posix_spawn returns its error instead of setting errno.
void Complain(const char* what, int error) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(error)); }

// Keeps a variable that is unset apart from one set to nothing, so that Restore can bring back
// either.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

// The earlier values are read in the initialisers, before the body overwrites them. The
// environment belongs to the whole process, so objects that overlap must end in reverse order for
// the first values to come back.
PortsFolderInUse::PortsFolderInUse(const std::string& folder)
    : EarlierFolder(Variable("PELLOR_PORTS_DIR")), EarlierOnly(Variable("PELLOR_PORTS_ONLY")) {
    setenv("PELLOR_PORTS_DIR", folder.c_str(), 1);
    setenv("PELLOR_PORTS_ONLY", "1", 1);
}

PortsFolderInUse::~PortsFolderInUse() {
    Restore("PELLOR_PORTS_DIR", EarlierFolder);
    Restore("PELLOR_PORTS_ONLY", EarlierOnly);
}

FarEnd::FarEnd() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[256] = {};
    // The host side can be opened only after the grant and the unlock, and its name is asked for
    // last.
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0 ||
        ptsname_r(Master, name, sizeof name) != 0) {
        Complain("pseudo-terminal", errno);
        return;
    }
    HostPath = name;
    HostSide = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    tcgetattr(HostSide, &t);
    // Raw mode turns off echo and line handling; otherwise sent bytes would come back to the far
    // end and control characters would be altered or acted on.
    cfmakeraw(&t);
    tcsetattr(HostSide, TCSANOW, &t);
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
}

FarEnd::~FarEnd() {
    HangUp();
    for (const std::string& link : Links) {
        // Only while it is still ours: someone may have linked the name anew.
        std::error_code error;
        if (std::filesystem::read_symlink(link, error) == HostPath) std::filesystem::remove(link, error);
    }
}

bool FarEnd::LinkAs(const std::string& folder, int32_t portNumber) {
    const std::string entry = folder + "/COM" + std::to_string(portNumber);
    if (symlink(HostPath.c_str(), entry.c_str()) == 0) {
        Links.push_back(entry);
        return true;
    }
    Complain(entry.c_str(), errno);
    return false;
}

// Carries on after partial writes until everything is handed over. A full line gives EAGAIN, after
// which it waits up to a second for room and tries again, so the host has to be reading when much
// is sent.
void FarEnd::Send(const std::vector<uint8_t>& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = write(Master, bytes.data() + sent, bytes.size() - sent);
        if (done > 0) {
            sent += static_cast<size_t>(done);
        } else if (errno == EAGAIN) {
            pollfd out = {Master, POLLOUT, 0};
            poll(&out, 1, 1000);
        } else if (errno != EINTR) {
            Complain("write to the line", errno);
            return;
        }
    }
}

// Returns early with count bytes, or at the deadline with what has come so far. With a timeout of
// zero it makes a single pass of at most 512 bytes, so a caller who wants all that is waiting
// calls it until it returns nothing.
std::vector<uint8_t> FarEnd::Receive(size_t count, std::chrono::milliseconds timeout) const {
    std::vector<uint8_t> bytes;
    const auto deadline = Clock::now() + timeout;
    while (bytes.size() < count) {
        pollfd in = {Master, POLLIN, 0};
        const int wait = MillisecondsLeft(deadline);
        if (poll(&in, 1, wait) <= 0 && wait == 0) break;
        uint8_t buffer[512];
        // Reads no further than count, which leaves later bytes on the line for the next call.
        const ssize_t got = read(Master, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        else if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (MillisecondsLeft(deadline) == 0) break;
    }
    return bytes;
}

int FarEnd::UnreadByHost() const {
    int count = 0;
    ioctl(HostSide, FIONREAD, &count);
    return count;
}

termios FarEnd::HostSettings() const {
    termios t{};
    tcgetattr(HostSide, &t);
    return t;
}

void FarEnd::HangUp() {
    if (HostSide >= 0) close(HostSide);
    if (Master >= 0) close(Master);
    // Marked as closed, so that the destructor after an explicit hang-up does not close a number
    // that may by then belong to another file.
    HostSide = -1;
    Master = -1;
}

// Prepares the output first, then spawns the child, then waits for the path line. A failure on the
// way leaves HostPath empty, which is what Started() tests.
AntennaProcess::AntennaProcess(const std::vector<std::string>& args, const std::string& outputFile) {
    int writeEnd = -1;
    if (outputFile.empty()) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            Complain("pipe", errno);
            return;
        }
        OutputFd = pipeFds[0];
        writeEnd = pipeFds[1];
    } else {
        // Its own descriptor, so that the child's writes and these reads
        // do not share an offset.
        writeEnd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        OutputFd = open(outputFile.c_str(), O_RDONLY | O_CLOEXEC);
        OutputIsFile = true;
        if (writeEnd < 0 || OutputFd < 0) {
            Complain(outputFile.c_str(), errno);
            if (writeEnd >= 0) close(writeEnd);
            return;
        }
    }
    std::vector<std::string> words = {AntennaPath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as standard output stays open in the child, while the descriptors marked
    // close-on-exec do not.
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    const int failed = posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the only write end, or reading the pipe would not end when it exits.
    close(writeEnd);
    if (failed != 0) {
        Complain("spawning pellor-antenna", failed);
        // Keeps Stop and WaitForExit from acting on a process that was not created.
        Child = -1;
        return;
    }
    if (const auto path = ReadLine(Patience))
        HostPath = *path;
    else
        std::fprintf(stderr, "pellor-antenna printed no path\n");
}

AntennaProcess::~AntennaProcess() {
    Stop();
    if (OutputFd >= 0) close(OutputFd);
}

// Adds at most one buffer of output to Pending. The pipe is polled first because reading it
// blocks; a file does not block, so waitMs has no effect there. False means that nothing came: a
// timeout, an error or the end of what is written so far.
bool AntennaProcess::ReadOutput(int waitMs) {
    if (!OutputIsFile) {
        pollfd in = {OutputFd, POLLIN, 0};
        if (poll(&in, 1, waitMs) <= 0) return false;
    }
    char buffer[4096];
    const ssize_t got = read(OutputFd, buffer, sizeof buffer);
    if (got <= 0) return false;
    Pending.append(buffer, static_cast<size_t>(got));
    return true;
}

// Lines already in Pending go first, and what follows the newline stays: from "/dev/pts/5\nabc" it
// returns "/dev/pts/5" and keeps "abc". A last piece without a newline is not returned, but
// remains for Output.
std::optional<std::string> AntennaProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const size_t end = Pending.find('\n'); end != std::string::npos) {
            std::string line = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            return line;
        }
        // Seen before the read, so that nothing printed before the exit is missed.
        const bool ended = OutputIsFile && !Running();
        if (ReadOutput(MillisecondsLeft(deadline))) continue;
        // A pipe ends when the child does; a file has to be looked at again.
        if (!OutputIsFile || ended || MillisecondsLeft(deadline) == 0) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool AntennaProcess::Running() { return Child > 0 && !WaitForExit(0ms); }

std::optional<int> AntennaProcess::WaitForExit(std::chrono::milliseconds timeout) {
    // A child can be waited for only once, so a status already gathered is returned again without
    // asking the system.
    if (Status || Child <= 0) return Status;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(Child, &status, WNOHANG);
        if (done == Child) {
            // A death by signal is told as a shell tells it: SIGTERM, 15, gives 143.
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return Status;
        }
        if (MillisecondsLeft(deadline) == 0) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool AntennaProcess::Stop() {
    if (Child > 0 && !Status) {
        // ThreadSanitizer's runtime can hold a signal that comes just as the
        // antenna begins to wait until the wait ends, which for an idle
        // antenna is never: a signal each second reaches it inside the wait.
        const auto deadline = Clock::now() + Patience;
        do kill(Child, SIGTERM);
        while (!WaitForExit(1s) && Clock::now() < deadline);
        // SIGKILL cannot be caught, so the wait after it needs no deadline. The status is set by
        // hand to 137, which makes Stop return false.
        if (!WaitForExit(0ms)) {
            kill(Child, SIGKILL);
            waitpid(Child, nullptr, 0);
            Status = 128 + SIGKILL;
        }
    }
    // An empty Status does not equal 0, so a child that was never started also gives false.
    return Status == 0;
}

// Reads until nothing more is ready, without waiting. Pending is not emptied, so a later call
// returns the earlier text again with the new text after it.
std::string AntennaProcess::Output() {
    if (OutputFd >= 0)
        while (ReadOutput(0)) {
        }
    return Pending;
}

std::vector<std::string> LinkSwitches(const std::string& folder, int32_t portNumber,
                                      const std::vector<std::string>& more) {
    std::vector<std::string> switches = {"--ports-dir", folder, "--com", std::to_string(portNumber)};
    // The caller's switches follow the fixed ones: port 3 gives --ports-dir, the folder, --com, 3
    // and then more.
    switches.insert(switches.end(), more.begin(), more.end());
    return switches;
}

ProgramResult RunAntenna(const std::vector<std::string>& args) {
    std::vector<std::string> words = {AntennaPath()};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram(words);
}

std::string AntennaPath() { return PELLOR_ANTENNA_PATH; }

}  // namespace pellor::test
