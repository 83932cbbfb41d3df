#include "flash_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace pellor::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (changes.count(name) == 0) result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty()) result.push_back(name + "=" + value);
    }
    return result;
}

}  // namespace

FlashProcess::FlashProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {PELLOR_FLASH_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = ChildEnvironment(env);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Child = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    OutPipe = out[0];
    ErrPipe = err[0];
}

FlashProcess::~FlashProcess() {
    if (Child > 0 && !Status) {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
    }
    if (OutPipe >= 0) close(OutPipe);
    if (ErrPipe >= 0) close(ErrPipe);
}

void FlashProcess::Pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{OutPipe, POLLIN, 0}, {ErrPipe, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) (i == 0 ? OutText : ErrText).append(buffer, static_cast<size_t>(got));
        if (got == 0) fds[i].fd = -1;
    }
}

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
        if (Clock::now() >= deadline || Status) return false;
        Pump(std::chrono::milliseconds(20));
        int status = 0;
        if (waitpid(Child, &status, WNOHANG) == Child) {
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Pump(std::chrono::milliseconds(0));
        }
    }
}

void FlashProcess::Signal(int signal) const {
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
        Pump(std::chrono::milliseconds(20));
    }
    // Whatever is left in the pipes.
    for (int i = 0; i < 100; ++i) {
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
    if (const std::optional<int> status = flash.WaitForExit(timeout)) result.Status = *status;
    result.Out = flash.Out();
    result.Err = flash.Err();
    return result;
}

}  // namespace pellor::test
