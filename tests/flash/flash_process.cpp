/*
 * Runs pellor-flash as a child process and gathers its two output streams through pipes. Both
 * waits alternate a non-blocking waitpid with Pump, which moves whatever has arrived into OutText
 * and ErrText. The first wait to reap the child records Status, and later calls and the destructor
 * go by that rather than wait for the pid again.
 */
#include "flash_process.h"

#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace pellor::test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

FlashProcess::FlashProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& input) {
    std::vector<std::string> words = {PELLOR_FLASH_PATH};
    // The shell opens the input and then becomes pellor-flash.
    if (!input.empty())
        words = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$PELLOR_TEST_INPUT\"", PELLOR_FLASH_PATH};
    // After the -c script the shell takes the program's path as $0 and these as "$@", so it passes
    // them on unsplit. Its exec keeps the pid, so signals and the exit status are pellor-flash's
    // own.
    words.insert(words.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment = env;
    if (!input.empty()) environment["PELLOR_TEST_INPUT"] = input;
    const SpawnedChild child = SpawnChild(words, environment);
    Child = child.Pid;
    OutPipe = child.Out;
    ErrPipe = child.Err;
}

FlashProcess::~FlashProcess() {
    // A reaped pid may already belong to another process, hence the Status check.
    if (Child > 0 && !Status) {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
    }
    if (OutPipe >= 0) close(OutPipe);
    if (ErrPipe >= 0) close(ErrPipe);
}

void FlashProcess::Pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{OutPipe, POLLIN, 0}, {ErrPipe, POLLIN, 0}};
    // A timeout and an interrupted poll both count as nothing arrived; the callers loop.
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) (i == 0 ? OutText : ErrText).append(buffer, static_cast<size_t>(got));
        if (got == 0) fds[i].fd = -1;
    }
}

// Scanned outlives the call, so a line passed over or matched here is not offered to a later wait.
// An unfinished line stays until its newline comes.
bool FlashProcess::WaitForLine(const std::function<bool(const std::string&)>& wanted,
                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        size_t end;
        while ((end = OutText.find('\n', Scanned)) != std::string::npos) {
            const std::string line = OutText.substr(Scanned, end - Scanned);
            Scanned = end + 1;
            if (wanted(line)) return true;
        }
        // Checked after the scan, so text already read counts even with no time left.
        if (Clock::now() >= deadline || Status) return false;
        Pump(std::chrono::milliseconds(20));
        int status = 0;
        if (waitpid(Child, &status, WNOHANG) == Child) {
            // Exit 3 gives 3; SIGKILL, signal 9, gives 137.
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Pump(std::chrono::milliseconds(0));
        }
    }
}

void FlashProcess::Signal(int signal) const {
    // kill with pid -1 would signal every process it may.
    if (Child > 0) kill(Child, signal);
}

std::optional<int> FlashProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!Status && Child > 0) {
        int status = 0;
        if (waitpid(Child, &status, WNOHANG) == Child) {
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // Reading while waiting matters: a child facing a full pipe would block and never exit.
        Pump(std::chrono::milliseconds(20));
    }
    // Whatever is left in the pipes.
    for (int i = 0; i < 100; ++i) {
        // Each round takes at most 4096 bytes per pipe, so 100 rounds bound this at 409600 each.
        const size_t before = OutText.size() + ErrText.size();
        Pump(std::chrono::milliseconds(0));
        if (OutText.size() + ErrText.size() == before) break;
    }
    return Status;
}

std::vector<std::string> FlashProcess::OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(OutText);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

FlashResult RunFlash(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout) {
    FlashProcess flash(args, env);
    FlashResult result;
    // On a timeout Status stays -1, and the destructor kills the child on return.
    if (const std::optional<int> status = flash.WaitForExit(timeout)) result.Status = *status;
    result.Out = flash.Out();
    result.Err = flash.Err();
    return result;
}

}  // namespace pellor::test
