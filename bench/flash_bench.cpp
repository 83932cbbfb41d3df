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
// With "line" first, the cost of reporting to the line's database, against
// a throwaway cluster: N units with --report against the same without it
// (report_on_over_off), then --wide units at once with --report against one
// alone (parallel32_slowest_over_single, parallel32_cpu_us_per_exchange).
// Every run keeps its own journal.
//
// With "view" first, what watching the line costs the units: N units with
// --report while pellor-line serve has no client, then the same while
// --watchers event-stream clients read every event
// (view_50_watchers_over_none), with the server's CPU in each run.
//
//   flash_bench [line|view] [--units N] [--wide N] [--watchers N] [--size BYTES] [--baud RATE]
//               [--results FILE]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <thread>
#include <utility>
#include <vector>

#include "journal.h"
#include "line_schema.h"
#include "line_store.h"
#include "postgres_cluster.h"
#include "results_file.h"
#include "test_support.h"
#include "view_watchers.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using pellor::test::AntennaProcess;

constexpr char Product[] = "K25 MainBoard";
// 296 bytes for each exchange; a double, so that the line time in FlashOnce is worked out in
// floating point.
constexpr double FrameAndReplyBytes = 272 + 24;

// At most one of Line and View is set, by the first word of the command line; with neither, main
// compares one unit with Units at once. The default Size of 1 MiB makes 4096 blocks of 256 bytes.
struct Options {
    std::optional<std::string> ResultsPath;
    bool Line = false;
    bool View = false;
    int Units = 8;
    int Wide = 32;
    int Watchers = 50;
    uint32_t Size = 1 << 20;
    uint32_t BaudRate = 115200;
};

// What one port's events told. An empty time means that the event did not come, and FlashOnce then
// fails the run.
struct UnitTimes {
    std::optional<Clock::time_point> Download;   // the length went out
    std::optional<Clock::time_point> Upgrading;  // the E reply came
    std::string Result;
};

// The other figures count only when Ok is true: FlashOnce returns the same struct from its early
// exits, with whatever it held by then.
struct RunFigures {
    bool Ok = false;
    double SlowestEfficiency = 0;
    double CpuUsPerExchange = 0;
    int Intact = 0;
};

void Print(const char* key, double value) { std::printf("%s %.6g\n", key, value); }

// Takes a whole decimal number from 1 to 4294967295. Zero is refused because the rate and the
// number of units are divided by; trailing characters, as in "10k", are refused too.
std::optional<uint32_t> Number(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A file that cannot be opened gives an empty vector, which cannot equal an image, as --size is at
// least 1.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One run of pellor-flash over ports COM1..COM<units>, each line paced.
RunFigures FlashOnce(const Options& options, int units, const std::string& folder, const std::string& image,
                     const std::vector<std::string>& more = {}) {
    RunFigures figures;
    std::vector<std::unique_ptr<AntennaProcess>> antennas;
    // All the antennas are started before pellor-flash, which is given their COM names. Each has
    // its own output and image file, so the units can be told apart afterwards.
    for (int port = 1; port <= units; ++port) {
        antennas.push_back(std::make_unique<AntennaProcess>(
            pellor::test::LinkSwitches(folder, port,
                                       {"--baud", std::to_string(options.BaudRate), "--once", "--image",
                                        folder + "/received" + std::to_string(port) + ".bin"}),
            folder + "/antenna" + std::to_string(port) + ".out"));
        if (!antennas.back()->Started()) return figures;
    }

    std::vector<std::string> words = {PELLOR_FLASH_PATH, "--product", Product, "--yes", "--json"};
    words.insert(words.end(), more.begin(), more.end());
    for (int port = 1; port <= units; ++port)
        words.insert(words.end(), {"--port", "COM" + std::to_string(port)});
    words.push_back(image);
    // The pointers lead into the strings of words, so words must be complete by now and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes as its
    // standard output stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or the read loop below would never see the end of
    // the stream.
    close(out[1]);
    if (failed != 0) {
        std::fprintf(stderr, "cannot start pellor-flash\n");
        close(out[0]);
        return figures;
    }

    // Each event is timed as it is read: finer than the JSON's milliseconds.
    std::map<std::string, UnitTimes> times;
    // The stream takes over the descriptor, so the fclose below also closes the pipe.
    FILE* stream = fdopen(out[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    // Runs until the pipe's last write end is closed. getline reuses and enlarges one buffer,
    // which is freed once after the loop.
    while (getline(&line, &capacity, stream) > 0) {
        // Taken before parsing, so that the time spent on the JSON does not shift the event.
        const Clock::time_point now = Clock::now();
        // With exceptions off, a line that is not JSON gives a discarded value; is_object() is
        // false for it and the line is skipped.
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || !event.contains("port")) continue;
        // The first event of a port creates its entry. An event that comes twice overwrites the
        // earlier time.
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
    // Called after the stream has ended, so the child cannot be stuck on a full pipe. wait4 gives
    // the usage of this child; RUSAGE_CHILDREN would also add the runs reaped before it.
    wait4(child, &status, 0, &usage);
    const double cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    for (auto& antenna : antennas) antenna->Stop();

    // Stop-and-wait: every exchange costs a frame and a reply on the line.
    const uint32_t blocks = (options.Size + 255) / 256;
    const double exchanges = blocks + 2.0;  // the length, the blocks, the end
    // The least time the line needs, at 10 bit times a byte. With the defaults: 4098 exchanges *
    // 296 bytes * 10 / 115200 baud = 105.3 seconds.
    const double lineSeconds = exchanges * FrameAndReplyBytes * 10.0 / options.BaudRate;
    // Far above any real efficiency, so that the first unit's value replaces it in the min below.
    figures.SlowestEfficiency = 1e9;
    for (int port = 1; port <= units; ++port) {
        // For a port that reported nothing this makes an empty entry, which the check below turns
        // into a failed run.
        const UnitTimes& unit = times["COM" + std::to_string(port)];
        if (!unit.Download || !unit.Upgrading || unit.Result != "succeeded") {
            std::fprintf(stderr, "COM%d did not finish: %s\n", port, unit.Result.c_str());
            return figures;
        }
        // From the length going out to the E reply, the same span that lineSeconds counts. A unit
        // that takes 110 seconds where the line needs 105.3 has an efficiency of 0.957; the lowest
        // of the units is kept.
        const double seconds = std::chrono::duration<double>(*unit.Upgrading - *unit.Download).count();
        figures.SlowestEfficiency = std::min(figures.SlowestEfficiency, lineSeconds / seconds);
        // A differing image does not fail the run: it only leaves Intact lower, which the callers
        // print beside images_expected. The comparison is made here because the next run writes to
        // the same received files.
        if (ReadFile(folder + "/received" + std::to_string(port) + ".bin") == ReadFile(image))
            ++figures.Intact;
    }
    // Per unit and exchange, the connection and the version included.
    figures.CpuUsPerExchange = cpuSeconds * 1e6 / (units * (exchanges + 2));
    // A bad exit status fails the run even when every unit reported success.
    figures.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

constexpr const char* Station = "bench-station";

// The line's schema in the cluster's database pellor and a login for each
// (name, role), their password in a password file that libpq is pointed to.
bool MakeStore(const pellor::test::PostgresCluster& cluster, const std::string& folder,
               const std::vector<std::pair<const char*, const char*>>& logins) {
    constexpr const char* Password = "bench-Line-pw";
    pellor::records::LineStore owner(cluster.AdminConnInfo("pellor"));
    int applied = 0;
    // Only success matters here; the number of applied steps is not used.
    if (!owner.Migrate(applied)) return false;
    const std::string passwords = folder + "/pgpass";
    std::ofstream file(passwords);
    for (const auto& [login, role] : logins) {
        if (!cluster.CreateLogin(login, Password, {role})) return false;
        // libpq's format is host:port:database:user:password. The asterisks match any value, so a
        // line is chosen by its login alone.
        file << "*:*:*:" << login << ':' << Password << '\n';
    }
    // Closed here so that the lines are on file before libpq reads them.
    file.close();
    // libpq ignores a password file that its group or others can access.
    chmod(passwords.c_str(), 0600);
    // Put into this process's environment, which FlashOnce hands on to pellor-flash through
    // environ.
    setenv("PGPASSFILE", passwords.c_str(), 1);
    return true;
}

// The line's runs: reporting on against off, then many units against one.
int MeasureLine(const Options& options, const std::string& folder, const std::string& image) {
    const pellor::test::PostgresCluster cluster;
    if (!cluster.Started()) return 1;
    if (!MakeStore(cluster, folder, {{Station, pellor::records::StationRole}})) return 1;
    // Numbers the journals in the order of the calls below: 1 is the run without --report, 2 to 4
    // are those with it. The backlog loop relies on this order.
    int run = 0;
    // Builds the extra switches for one run. Each call takes a new journal number, so it must be
    // made exactly once per run.
    const auto recording = [&](bool report) {
        std::vector<std::string> more = {"--station", Station, "--journal",
                                         folder + "/journal" + std::to_string(++run) + ".sqlite3"};
        if (report) more.insert(more.end(), {"--report", cluster.ConnInfo(Station, "", "pellor")});
        return more;
    };

    std::fprintf(stderr, "%d units, journal only\n", options.Units);
    const RunFigures off = FlashOnce(options, options.Units, folder, image, recording(false));
    std::fprintf(stderr, "%d units, journal and --report\n", options.Units);
    const RunFigures on = FlashOnce(options, options.Units, folder, image, recording(true));
    std::fprintf(stderr, "one unit alone with --report\n");
    const RunFigures single = FlashOnce(options, 1, folder, image, recording(true));
    std::fprintf(stderr, "%d units at once with --report\n", options.Wide);
    const RunFigures wide = FlashOnce(options, options.Wide, folder, image, recording(true));
    if (!off.Ok || !on.Ok || !single.Ok || !wide.Ok) return 1;
    const std::optional<std::string> stored = cluster.QueryValue("SELECT count(*) FROM attempts", "pellor");
    // The attempts of the three reporting runs: by default 8 + 1 + 32 = 41. The run without
    // --report adds none.
    const int expected = options.Units + 1 + options.Wide;
    // What a run's uploader had not sent when it ended waits in its journal
    // for the next start: late, not lost.
    uint64_t waiting = 0;
    // Starts at 2 because journal 1 belongs to the run without --report, whose attempts are not
    // expected in the store.
    for (int reported = 2; reported <= run; ++reported) {
        pellor::records::Journal journal;
        pellor::records::JournalCounts counts;
        // A journal that cannot be opened or counted adds nothing, so attempts waiting in it show
        // up as a shortfall in the check below.
        if (journal.Open(folder + "/journal" + std::to_string(reported) + ".sqlite3", {.ReadOnly = true}) &&
            journal.Counts(counts))
            waiting += counts.Backlog;
    }

    Print("report_off_slowest_line_efficiency", off.SlowestEfficiency);
    Print("report_on_slowest_line_efficiency", on.SlowestEfficiency);
    // Near 1 when reporting costs the units nothing: 0.931 with it against 0.950 without gives
    // 0.98.
    Print("report_on_over_off", on.SlowestEfficiency / off.SlowestEfficiency);
    Print("report_single_line_efficiency", single.SlowestEfficiency);
    Print("parallel32_slowest_line_efficiency", wide.SlowestEfficiency);
    Print("parallel32_slowest_over_single", wide.SlowestEfficiency / single.SlowestEfficiency);
    Print("report_single_cpu_us_per_exchange", single.CpuUsPerExchange);
    Print("parallel32_cpu_us_per_exchange", wide.CpuUsPerExchange);
    // The parallel32 keys keep their names whatever --wide says; this line tells how many units
    // ran.
    Print("wide_units", options.Wide);
    Print("images_intact", off.Intact + on.Intact + single.Intact + wide.Intact);
    Print("images_expected", 2 * options.Units + 1 + options.Wide);
    // The count arrives as text; a query without an answer counts as 0.
    Print("stored_attempts", std::atof(stored.value_or("0").c_str()));
    Print("attempts_expected", expected);
    Print("attempts_left_in_journals", static_cast<double>(waiting));
    // Each attempt must be in exactly one place: 38 stored and 3 waiting make the expected 41. The
    // doubles hold whole numbers this small exactly, so they can be compared with !=. On a
    // mismatch the figures are already printed, but nothing goes into the results file.
    if (std::atof(stored.value_or("0").c_str()) + static_cast<double>(waiting) != expected) {
        std::fprintf(stderr, "the store holds %s attempts and the journals %llu more, of %d\n",
                     stored.value_or("?").c_str(), static_cast<unsigned long long>(waiting), expected);
        return 1;
    }
    if (options.ResultsPath)
        pellor::bench::MergeResults(
            *options.ResultsPath,
            {{"report_on_over_off", on.SlowestEfficiency / off.SlowestEfficiency},
             {"parallel32_slowest_over_single", wide.SlowestEfficiency / single.SlowestEfficiency},
             {"parallel32_cpu_us_per_exchange", wide.CpuUsPerExchange}});
    return 0;
}

// The units' slowest efficiency while the view has no client, then while
// options.Watchers clients watch it; the server's share of a core in each.
int MeasureView(const Options& options, const std::string& folder, const std::string& image) {
    const pellor::test::PostgresCluster cluster;
    if (!cluster.Started()) return 1;
    constexpr const char* Viewer = "bench-viewer";
    if (!MakeStore(cluster, folder,
                   {{Station, pellor::records::StationRole}, {Viewer, pellor::records::ViewerRole}}))
        return 1;
    // Declared after cluster, so it is destroyed before the database it was pointed to.
    const pellor::bench::ViewServerProcess server(PELLOR_LINE_PATH, cluster.ConnInfo(Viewer, "", "pellor"));
    if (!server.Started()) return 1;
    int run = 0;
    // Runs the units once and sets serverCpuShare to the CPU seconds the server used per second of
    // wall time. The span is the whole of FlashOnce, the antennas' start and the image comparison
    // included: 0.5 CPU seconds over 125 seconds give 0.004, printed as 0.4 percent.
    const auto flash = [&](double& serverCpuShare) {
        const std::vector<std::string> more = {
            "--station", Station,
            "--report",  cluster.ConnInfo(Station, "", "pellor"),
            "--journal", folder + "/journal" + std::to_string(++run) + ".sqlite3"};
        const double cpuBefore = server.CpuSeconds();
        const Clock::time_point start = Clock::now();
        const RunFigures figures = FlashOnce(options, options.Units, folder, image, more);
        serverCpuShare =
            (server.CpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - start).count();
        return figures;
    };

    std::fprintf(stderr, "%d units with --report, nobody watching\n", options.Units);
    double idleShare = 0;
    // Must come before the watchers are made, as this is the run without clients that the other
    // one is divided by.
    const RunFigures none = flash(idleShare);
    std::fprintf(stderr, "%d units with --report, %d event-stream clients watching\n", options.Units,
                 options.Watchers);
    double watchedShare = 0;
    RunFigures watched;
    uint64_t fewestEvents = 0;
    uint64_t totalEvents = 0;
    {
        // Lives for the watched run only. Its counts are copied out before the block ends, since
        // the object goes with it.
        const pellor::bench::EventWatchers watchers(server.ListeningPort(), options.Watchers);
        // Without its watchers the second run would measure the same thing as the first, so the
        // benchmark gives up here.
        if (!watchers.Connected()) return 1;
        watched = flash(watchedShare);
        // The last events of the run are on their way still.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The lowest count among the watchers, so that a single one that read nothing is noticed
        // below.
        fewestEvents = watchers.FewestEvents();
        totalEvents = watchers.TotalEvents();
    }
    if (!none.Ok || !watched.Ok) return 1;

    Print("view_none_slowest_line_efficiency", none.SlowestEfficiency);
    Print("view_watched_slowest_line_efficiency", watched.SlowestEfficiency);
    // Below 1 when the watched units were slower. The key keeps its name whatever --watchers says;
    // view_watchers gives the number used.
    Print("view_50_watchers_over_none", watched.SlowestEfficiency / none.SlowestEfficiency);
    Print("view_watchers", options.Watchers);
    Print("view_server_cpu_percent_none", idleShare * 100);
    Print("view_server_cpu_percent_watched", watchedShare * 100);
    Print("view_watcher_live_events_fewest", static_cast<double>(fewestEvents));
    Print("view_watcher_live_events_total", static_cast<double>(totalEvents));
    Print("images_intact", none.Intact + watched.Intact);
    Print("images_expected", 2 * options.Units);
    // Watchers that saw nothing measured nothing.
    if (fewestEvents == 0) {
        std::fprintf(stderr, "a watcher read no live event\n");
        return 1;
    }
    if (options.ResultsPath)
        pellor::bench::MergeResults(
            *options.ResultsPath,
            {{"view_50_watchers_over_none", watched.SlowestEfficiency / none.SlowestEfficiency},
             {"view_server_cpu_percent_watched", watchedShare * 100},
             {"view_server_cpu_percent_none", idleShare * 100}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // The mode counts only as the first word. It is then dropped by moving argv on, so that the
    // loop and the parity check below see the same layout with or without it.
    if (argc > 1 && (std::string(argv[1]) == "line" || std::string(argv[1]) == "view")) {
        (std::string(argv[1]) == "line" ? options.Line : options.View) = true;
        --argc;
        ++argv;
    }
    // Options are read as pairs of a name and a value, so i moves by two and stays on the names.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        // Handled before Number, as its value is a path and not a count.
        if (name == "--results") {
            options.ResultsPath = argv[i + 1];
            continue;
        }
        const std::optional<uint32_t> value = Number(argv[i + 1]);
        if (!value) break;
        if (name == "--units") options.Units = static_cast<int>(*value);
        if (name == "--wide") options.Wide = static_cast<int>(*value);
        if (name == "--watchers") options.Watchers = static_cast<int>(*value);
        if (name == "--size") options.Size = *value;
        if (name == "--baud") options.BaudRate = *value;
    }
    // The program's name and whole pairs make an odd count: "--units 4" gives 3, while a lone
    // "--units" gives 2 and ends in the usage text.
    if (argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: flash_bench [line|view] [--units N] [--wide N] [--watchers N] [--size BYTES] "
                     "[--baud RATE] [--results FILE]\n");
        return 2;
    }
    const pellor::test::TempFolder ports;
    if (!ports.Ok()) return 1;
    const pellor::test::PortsFolderInUse portsInUse(ports.Path());
    // A reference into ports, which therefore has to outlive every use of folder. The image, the
    // antennas' files, the journals and the password file all go there.
    const std::string& folder = ports.Path();
    setenv("LANG", "C", 1);
    const std::string image = folder + "/K25hostfrimwareVbench.bin";
    {
        // The block closes the file, so that the image is complete before any unit loads it.
        std::ofstream file(image, std::ios::binary);
        // A xorshift generator with a fixed start, so each run with the same size loads the same
        // bytes. The start must not be zero, as the three steps would then yield nothing but
        // zeros.
        uint32_t state = 2463534242u;
        for (uint32_t i = 0; i < options.Size; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Only the low byte of each state is written.
            file.put(static_cast<char>(state));
        }
    }

    if (options.Line) return MeasureLine(options, folder, image);
    if (options.View) return MeasureView(options, folder, image);
    std::fprintf(stderr, "one unit alone, %u bytes at %u baud\n", options.Size, options.BaudRate);
    // This run uses COM1, and the next one uses COM1 again beside the others. They must run one
    // after the other, because they share port names and files in the folder.
    const RunFigures single = FlashOnce(options, 1, folder, image);
    std::fprintf(stderr, "%d units at once\n", options.Units);
    const RunFigures parallel = FlashOnce(options, options.Units, folder, image);
    // A ratio needs both runs, so nothing is printed or merged when either failed.
    if (!single.Ok || !parallel.Ok) return 1;

    Print("units", options.Units);
    Print("single_line_efficiency", single.SlowestEfficiency);
    Print("parallel8_slowest_line_efficiency", parallel.SlowestEfficiency);
    // Near 1 when units side by side do not slow each other: 0.90 for the slowest of them against
    // 0.96 alone gives 0.9375.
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
