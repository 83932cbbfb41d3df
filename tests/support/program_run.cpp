/*
 * Starts a child with posix_spawnp and collects what it writes. SpawnChild builds the pipes,
 * arguments and environment and hands the read ends to its caller, who must close them and reap
 * the child. RunProgram does both: it reads until the two pipes end or the deadline passes, then
 * waits for the child and turns its wait status into one number.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace pellor::test {
namespace {

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.count(name)) result.push_back(text);
    }
    // Inherited entries with these names were left out above, so a new value replaces the old one
    // and an empty value removes it.
    for (const auto& [name, value] : changes)
        if (!value.empty()) result.push_back(name + "=" + value);
    return result;
}

}  // namespace

SpawnedChild SpawnChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    SpawnedChild child;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of the child; the copies dup2 makes on descriptors 1
    // and 2 lack the flag and stay open.
    if (args.empty() || ::pipe2(out, O_CLOEXEC) != 0) return child;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return child;
    }
    // posix_spawnp wants writable char pointers, so they point into these copies, which must not
    // change or go before the call.
    std::vector<std::string> words = args;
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
    const int spawned = ::posix_spawnp(&child.Pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The write ends are closed next: while this side held one, reading would never reach end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {};
    }
    child.Out = out[0];
    child.Err = err[0];
    return child;
}

ProgramResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout) {
    ProgramResult result;
    const SpawnedChild spawned = SpawnChild(args, env);
    if (spawned.Pid < 0) {
        if (!args.empty()) result.Err = std::string("cannot start ") + args[0];
        return result;
    }
    const pid_t child = spawned.Pid;
    int out[2] = {spawned.Out, -1};
    int err[2] = {spawned.Err, -1};

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd watched[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.Out, &result.Err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Both pipes are watched together, since a child blocked on a full error pipe would never
        // finish its output. poll skips an entry whose descriptor is -1.
        const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable, so leftover bytes are read before the 0 that ends the
            // pipe.
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(watched[i].fd);
                watched[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& entry : watched)
        if (entry.fd >= 0) ::close(entry.fd);
    if (timedOut) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline reports -1, not 137 for SIGKILL.
    if (timedOut)
        result.Status = -1;
    else if (WIFEXITED(status))
        result.Status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.Status = 128 + WTERMSIG(status);
    return result;
}

}  // namespace pellor::test
