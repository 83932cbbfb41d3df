/*
 * Runs the station as a child whose standard output comes back through a pipe, and supplies the
 * soak's images, fault switches and stall check. The constructor spawns the child, Next turns the
 * piped bytes into one JSON event per call, and Interrupt stops the child and collects its status.
 * Bytes read but not yet returned stay in Pending between calls.
 */
#include "flash_station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

extern char** environ;

namespace pellor::bench {

using Clock = std::chrono::steady_clock;

FlashStation::FlashStation(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
    std::vector<std::string> words = {PELLOR_FLASH_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, which must stay unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Our environment, with env's variables in place of ours.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Compares whole names: LANG in env replaces "LANG=de" but leaves "LANGUAGE=de" alone.
        const std::string name(*entry, equals ? static_cast<size_t>(equals - *entry) : std::strlen(*entry));
        if (env.count(name) == 0) variables.emplace_back(*entry);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int out[2];
    // On failure Child and Pipe both stay -1, which callers see through Pid(). The child keeps
    // neither pipe end itself, only the copy on its standard output, as dup2 doesn't pass on the
    // close-on-exec flag.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Child = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While we held a write end, read would never report the end of output after the station's
    // exit.
    close(out[1]);
    Pipe = out[0];
}

FlashStation::~FlashStation() {
    if (Child > 0) {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
    }
    if (Pipe >= 0) close(Pipe);
}

std::optional<nlohmann::json> FlashStation::Next(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines go first, so several events from one read are returned one per call
        // without waiting. A partial line stays in Pending until its newline arrives, and lines
        // that aren't JSON objects are skipped.
        if (const size_t end = Pending.find('\n'); end != std::string::npos) {
            const std::string line = Pending.substr(0, end);
            Pending.erase(0, end + 1);
            nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object()) return event;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd in = {Pipe, POLLIN, 0};
        // After a timeout or a signal, the loop works out the remaining time afresh.
        if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(Pipe, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        Pending.append(buffer, static_cast<size_t>(got));
    }
}

int FlashStation::Interrupt() {
    using namespace std::chrono_literals;
    kill(Child, SIGINT);
    // Keeps emptying the pipe so the station can't block on a full one while it shuts down.
    while (Next(100ms)) {
    }
    int status = 0;
    waitpid(Child, &status, 0);
    // Already reaped, so the destructor must not signal this pid again.
    Child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

SoakImage::SoakImage(std::string path, uint32_t largest) : FilePath(std::move(path)), Largest(largest) {}

void SoakImage::Renew() {
    // From 1 up to Largest, so an image is never empty.
    Current.resize(std::uniform_int_distribution<uint32_t>(1, Largest)(Random));
    for (uint8_t& byte : Current) byte = static_cast<uint8_t>(Random());
    const std::string next = FilePath + ".next";
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the rename puts it in place.
    std::ofstream(next, std::ios::binary)
        .write(reinterpret_cast<const char*>(Current.data()), Current.size());
    std::rename(next.c_str(), FilePath.c_str());
}

// Unit 1 gets 398, 402, 410 and 420; one fault per so many frames adds up to about 0.98 %. Each
// unit's intervals differ, so the units don't fail in step.
std::vector<std::string> SoakFaults(int unit) {
    std::vector<std::string> faults = {
        "--drop-every",    std::to_string(397 + unit), "--fail-every",       std::to_string(401 + unit),
        "--corrupt-every", std::to_string(409 + unit), "--stray-hash-every", std::to_string(419 + unit)};
    if (unit % 2 == 0) faults.insert(faults.end(), {"--noise", "3"});
    if (unit % 3 == 0) faults.insert(faults.end(), {"--split", "4"});
    return faults;
}

int DropStalledUnits(std::map<std::string, std::chrono::steady_clock::time_point>& lastProgress,
                     std::chrono::steady_clock::time_point now) {
    int stalled = 0;
    for (auto unit = lastProgress.begin(); unit != lastProgress.end();) {
        // Exactly 30 s already counts as stalled.
        if (now - unit->second < NoProgressLimit) {
            ++unit;
            continue;
        }
        std::fprintf(stderr, "%s: no progress for 30 s\n", unit->first.c_str());
        ++stalled;
        unit = lastProgress.erase(unit);
    }
    return stalled;
}

}  // namespace pellor::bench
