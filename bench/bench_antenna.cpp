#include "bench_antenna.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace pellor::bench {
namespace {

using namespace std::chrono_literals;

// How long the antenna may take to print its path on a loaded machine.
constexpr auto StartLimit = 10s;
constexpr auto StartPoll = 10ms;

}  // namespace

BenchAntenna::BenchAntenna(const std::string& folder, int32_t portNumber,
                           const std::vector<std::string>& extra) {
    const std::string output = folder + "/antenna.out";
    std::vector<std::string> words = {PELLOR_ANTENNA_PATH, "--ports-dir", folder, "--com",
                                      std::to_string(portNumber)};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A file, not a pipe: its line per frame must never block it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int failed = posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(failed));
        Child = -1;
        return;
    }
    // The path is its first line, written once the link is in place.
    const auto giveUp = std::chrono::steady_clock::now() + StartLimit;
    while (std::chrono::steady_clock::now() < giveUp) {
        std::ifstream file(output);
        std::string path;
        if (std::getline(file, path) && file.good()) {
            HostPath = path;
            return;
        }
        if (waitpid(Child, nullptr, WNOHANG) == Child) {
            Child = -1;
            break;
        }
        std::this_thread::sleep_for(StartPoll);
    }
    std::fprintf(stderr, "pellor-antenna printed no path\n");
    Stop();
}

BenchAntenna::~BenchAntenna() { Stop(); }

bool BenchAntenna::Stop() {
    if (Child <= 0) return false;
    kill(Child, SIGTERM);
    int status = 0;
    while (waitpid(Child, &status, 0) < 0 && errno == EINTR) {
    }
    Child = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> MakePortsFolder() {
    char pattern[] = "/tmp/pellor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    setenv("PELLOR_PORTS_DIR", pattern, 1);
    // Only the folder's ports: the machine's own are neither probed nor watched.
    setenv("PELLOR_PORTS_ONLY", "1", 1);
    return std::string(pattern);
}

}  // namespace pellor::bench
