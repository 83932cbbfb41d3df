// pellor-flash with many units against one alone: 8 paced lines at once,
// each loading the same image, beside a single unit on the same line speed.
// Prints "key value" lines for scripts/bench:
//   single_line_efficiency, parallel8_slowest_line_efficiency,
//   parallel8_slowest_over_single, single_cpu_us_per_exchange,
//   parallel8_cpu_us_per_exchange, images_intact, units
//
// With --results FILE, parallel8_slowest_over_single and
// parallel8_cpu_us_per_exchange are also set in that JSON object (the file is
// made if missing; its other figures are kept).
//
//   flash_bench [--units N] [--size BYTES] [--baud RATE] [--results FILE]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results_file.h"
#include "test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using pellor::test::AntennaProcess;

constexpr char Product[] = "K25 MainBoard";
constexpr double FrameAndReplyBytes = 272 + 24;

struct Options {
    std::optional<std::string> ResultsPath;
    int Units = 8;
    uint32_t Size = 1 << 20;
    uint32_t BaudRate = 115200;
};

struct UnitTimes {
    std::optional<Clock::time_point> Download;   // the length went out
    std::optional<Clock::time_point> Upgrading;  // the E reply came
    std::string Result;
};

struct RunFigures {
    bool Ok = false;
    double SlowestEfficiency = 0;
    double CpuUsPerExchange = 0;
    int Intact = 0;
};

void Print(const char* key, double value) { std::printf("%s %.6g\n", key, value); }

std::optional<uint32_t> Number(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One run of pellor-flash over ports COM1..COM<units>, each line paced.
RunFigures FlashOnce(const Options& options, int units, const std::string& folder, const std::string& image) {
    RunFigures figures;
    std::vector<std::unique_ptr<AntennaProcess>> antennas;
    for (int port = 1; port <= units; ++port) {
        antennas.push_back(std::make_unique<AntennaProcess>(
            pellor::test::LinkSwitches(folder, port,
                                       {"--baud", std::to_string(options.BaudRate), "--once", "--image",
                                        folder + "/received" + std::to_string(port) + ".bin"}),
            folder + "/antenna" + std::to_string(port) + ".out"));
        if (!antennas.back()->Started()) return figures;
    }

    std::vector<std::string> words = {PELLOR_FLASH_PATH, "--product", Product, "--yes", "--json"};
    for (int port = 1; port <= units; ++port)
        words.insert(words.end(), {"--port", "COM" + std::to_string(port)});
    words.push_back(image);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed != 0) {
        std::fprintf(stderr, "cannot start pellor-flash\n");
        close(out[0]);
        return figures;
    }

    // Each event is timed as it is read: finer than the JSON's milliseconds.
    std::map<std::string, UnitTimes> times;
    FILE* stream = fdopen(out[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, stream) > 0) {
        const Clock::time_point now = Clock::now();
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || !event.contains("port")) continue;
        UnitTimes& unit = times[event["port"].get<std::string>()];
        const std::string kind = event.value("event", "");
        if (kind == "download") unit.Download = now;
        if (kind == "upgrading") unit.Upgrading = now;
        if (kind == "result") unit.Result = event.value("result", "");
    }
    std::free(line);
    std::fclose(stream);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    for (auto& antenna : antennas) antenna->Stop();

    // Stop-and-wait: every exchange costs a frame and a reply on the line.
    const uint32_t blocks = (options.Size + 255) / 256;
    const double exchanges = blocks + 2.0;  // the length, the blocks, the end
    const double lineSeconds = exchanges * FrameAndReplyBytes * 10.0 / options.BaudRate;
    figures.SlowestEfficiency = 1e9;
    for (int port = 1; port <= units; ++port) {
        const UnitTimes& unit = times["COM" + std::to_string(port)];
        if (!unit.Download || !unit.Upgrading || unit.Result != "succeeded") {
            std::fprintf(stderr, "COM%d did not finish: %s\n", port, unit.Result.c_str());
            return figures;
        }
        const double seconds = std::chrono::duration<double>(*unit.Upgrading - *unit.Download).count();
        figures.SlowestEfficiency = std::min(figures.SlowestEfficiency, lineSeconds / seconds);
        if (ReadFile(folder + "/received" + std::to_string(port) + ".bin") == ReadFile(image))
            ++figures.Intact;
    }
    // Per unit and exchange, the connection and the version included.
    figures.CpuUsPerExchange = cpuSeconds * 1e6 / (units * (exchanges + 2));
    figures.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--results") {
            options.ResultsPath = argv[i + 1];
            continue;
        }
        const std::optional<uint32_t> value = Number(argv[i + 1]);
        if (!value) break;
        if (name == "--units") options.Units = static_cast<int>(*value);
        if (name == "--size") options.Size = *value;
        if (name == "--baud") options.BaudRate = *value;
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s [--units N] [--size BYTES] [--baud RATE] [--results FILE]\n",
                     argv[0]);
        return 2;
    }
    const pellor::test::TempFolder ports;
    if (!ports.Ok()) return 1;
    const pellor::test::PortsFolderInUse portsInUse(ports.Path());
    const std::string& folder = ports.Path();
    setenv("LANG", "C", 1);
    const std::string image = folder + "/K25hostfrimwareVbench.bin";
    {
        std::ofstream file(image, std::ios::binary);
        uint32_t state = 2463534242u;
        for (uint32_t i = 0; i < options.Size; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            file.put(static_cast<char>(state));
        }
    }

    std::fprintf(stderr, "one unit alone, %u bytes at %u baud\n", options.Size, options.BaudRate);
    const RunFigures single = FlashOnce(options, 1, folder, image);
    std::fprintf(stderr, "%d units at once\n", options.Units);
    const RunFigures parallel = FlashOnce(options, options.Units, folder, image);
    if (!single.Ok || !parallel.Ok) return 1;

    Print("units", options.Units);
    Print("single_line_efficiency", single.SlowestEfficiency);
    Print("parallel8_slowest_line_efficiency", parallel.SlowestEfficiency);
    Print("parallel8_slowest_over_single", parallel.SlowestEfficiency / single.SlowestEfficiency);
    Print("single_cpu_us_per_exchange", single.CpuUsPerExchange);
    Print("parallel8_cpu_us_per_exchange", parallel.CpuUsPerExchange);
    Print("images_intact", single.Intact + parallel.Intact);
    Print("images_expected", 1 + options.Units);
    if (options.ResultsPath)
        pellor::bench::MergeResults(
            *options.ResultsPath,
            {{"parallel8_slowest_over_single", parallel.SlowestEfficiency / single.SlowestEfficiency},
             {"parallel8_cpu_us_per_exchange", parallel.CpuUsPerExchange}});
    return 0;
}
