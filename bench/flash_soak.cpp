// The soak: one pellor-flash station (--watch) flashes 4 units over and over,
// each pellor-antenna with about 1 % of mixed faults, a new image of random
// size (up to 256 KiB) every round. Every image must arrive byte for byte, no
// unit may go 30 s without progress, and the station's memory and open files
// must not grow. Prints "key value" lines; with --results FILE also sets the
// soak_* figures in that JSON object.
//
//   flash_soak [--minutes M] [--results FILE]
#include <dirent.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flash_station.h"
#include "results_file.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using pellor::test::AntennaProcess;

constexpr int Units = 4;
constexpr uint32_t LargestImage = 256 * 1024;
// A round that takes this long has hung somewhere the station did not see.
constexpr auto RoundLimit = 10min;

// A file that is missing or can't be opened reads as an empty vector. That never equals a soak
// image, which has at least one byte.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Finds the VmRSS line and reads the number after its six-character label: "VmRSS:   5120 kB"
// gives 5120, as atol skips the blanks and stops at the unit. Empty when the process is gone or
// the line is absent.
std::optional<long> RssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return std::nullopt;
}

// Counts the entries of the process's fd folder, leaving out "." and "..". The handle opendir
// takes belongs to this process, so it doesn't add to the station's count. Returns -1 when the
// folder can't be opened.
long OpenFiles(pid_t pid) {
    long count = 0;
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (folder == nullptr) return -1;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10;
    std::optional<std::string> resultsPath;
    // Options come in name and value pairs, so a complete command line has an odd argc: 1 without
    // options, 3 with one pair. An even argc means a name without its value, and a value atof
    // can't read becomes 0; both end in the usage text.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--minutes") minutes = std::atof(argv[i + 1]);
        if (name == "--results") resultsPath = argv[i + 1];
    }
    if (argc % 2 == 0 || minutes <= 0) {
        std::fprintf(stderr, "usage: %s [--minutes M] [--results FILE]\n", argv[0]);
        return 2;
    }
    const pellor::test::TempFolder ports;
    if (!ports.Ok()) return 1;
    const pellor::test::PortsFolderInUse portsInUse(ports.Path());
    const std::string& folder = ports.Path();
    // Must come before the station is built, since its constructor copies our environment for the
    // child.
    setenv("LANG", "C", 1);
    pellor::bench::SoakImage image(folder + "/K25hostfrimwareVsoak.bin", LargestImage);
    image.Renew();
    // A reference, not a copy: Renew changes the same vector, so the comparison below is with the
    // current round's image.
    const std::vector<uint8_t>& bytes = image.Bytes();

    pellor::bench::FlashStation station(
        {"--product", "K25 MainBoard", "--watch", "--yes", "--json", image.Path()});
    // Pid() is not positive when the spawn failed. The first event, whatever it says, is consumed
    // here as the sign of life.
    if (station.Pid() <= 0 || !station.Next(10s)) {
        std::fprintf(stderr, "the station did not start\n");
        return 1;
    }
    // Fractions of a minute count: 0.5 gives 30 s. The end is looked at only between rounds, so a
    // round that has begun runs until it is complete or broken.
    const auto end = Clock::now() +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    long downloads = 0, failed = 0, corrupted = 0, hung = 0;
    uint64_t totalBytes = 0;
    std::optional<long> rssStart, fdStart;
    long rssEnd = 0, fdEnd = 0;
    int rounds = 0;
    bool broken = false;
    while (Clock::now() < end && !broken) {
        // The first round uses the image written before the station started.
        if (rounds > 0) image.Renew();
        std::vector<std::unique_ptr<AntennaProcess>> antennas;
        for (int unit = 1; unit <= Units; ++unit) {
            std::vector<std::string> args = {"--once", "--image",
                                             folder + "/received" + std::to_string(unit) + ".bin"};
            const std::vector<std::string> faults = pellor::bench::SoakFaults(unit);
            args.insert(args.end(), faults.begin(), faults.end());
            // Without this, a file left from the round before could be read as this round's.
            std::remove((folder + "/received" + std::to_string(unit) + ".bin").c_str());
            antennas.push_back(
                std::make_unique<AntennaProcess>(pellor::test::LinkSwitches(folder, unit, args),
                                                 folder + "/antenna" + std::to_string(unit) + ".out"));
        }
        // Until every unit has its result and every port has gone again.
        std::map<std::string, Clock::time_point> lastProgress;
        // Sets, so a port that reports twice counts once. A result of either kind puts the port in
        // ended, and a failed unit doesn't hold up the round.
        std::set<std::string> ended, gone;
        const auto roundStart = Clock::now();
        while ((ended.size() < Units || gone.size() < Units) && !broken) {
            // The 1 s timeout lets the stall and round checks below run even when the station is
            // silent.
            const std::optional<nlohmann::json> event = station.Next(1s);
            const auto now = Clock::now();
            if (event) {
                const std::string kind = event->value("event", "");
                const std::string port = event->value("port", "");
                if (kind == "port_gone") gone.insert(port);
                // A port is watched from its first event on. One that never reports has no entry
                // here, and only RoundLimit catches it.
                if (!port.empty() && kind != "port_gone" && kind != "result") lastProgress[port] = now;
                if (kind == "result") {
                    ended.insert(port);
                    lastProgress.erase(port);
                    // Skips the three letters of the port's name: "COM3" gives 3 and so
                    // received3.bin.
                    const int unit = std::atoi(port.c_str() + 3);
                    if (event->value("result", "") == "succeeded") {
                        ++downloads;
                        totalBytes += event->value("bytes", 0u);
                        // The antenna writes the image as it sends the E reply.
                        const auto due = Clock::now() + 5s;
                        std::vector<uint8_t> got;
                        for (;;) {
                            // Reads at least once, then every 20 ms until the bytes match or 5 s
                            // have passed. A half-written file is simply unequal and is read
                            // again.
                            got = ReadFile(folder + "/received" + std::to_string(unit) + ".bin");
                            if (got == bytes || Clock::now() >= due) break;
                            std::this_thread::sleep_for(20ms);
                        }
                        if (got != bytes) ++corrupted;
                    } else {
                        ++failed;
                        std::fprintf(stderr, "%s: %s\n", port.c_str(), event->value("error", "").c_str());
                    }
                }
            }
            // Uses the time taken before any wait for a received file, so that wait isn't held
            // against the other units in this pass. A dropped unit still keeps the round open: one
            // that falls silent for good adds 1 here and 1 more when RoundLimit ends the round.
            hung += pellor::bench::DropStalledUnits(lastProgress, now);
            if (now - roundStart > RoundLimit) {
                std::string missing;
                for (int unit = 1; unit <= Units; ++unit) {
                    const std::string port = "COM" + std::to_string(unit);
                    if (ended.count(port) == 0)
                        missing += " " + port + " (no result)";
                    else if (gone.count(port) == 0)
                        missing += " " + port + " (never went away)";
                }
                std::fprintf(stderr, "round %d did not end:%s\n", rounds + 1, missing.c_str());
                ++hung;
                // Ends both loops. The figures are still printed, and the raised hung count makes
                // the exit status 1.
                broken = true;
            }
        }
        antennas.clear();
        ++rounds;
        // Between rounds no unit runs: like is compared with like.
        const std::optional<long> rss = RssKib(station.Pid());
        const long fds = OpenFiles(station.Pid());
        // The baseline is taken after the first round, so what the station takes up while starting
        // and in that round isn't growth. With 9000 KiB after round 1 and 9200 KiB after the last,
        // growth is 200; after a single round it is 0.
        if (!rssStart) {
            rssStart = rss;
            fdStart = fds;
        }
        rssEnd = rss.value_or(0);
        fdEnd = fds;
        std::fprintf(stderr, "round %d: %ld downloads, rss %ld KiB, %ld open files\n", rounds, downloads,
                     rssEnd, fdEnd);
    }
    // Only after the last sample, since this ends the station and its /proc entries go with it.
    const int status = station.Interrupt();

    // ordered_json keeps the keys in the order written here, both in the loop that prints them and
    // for MergeResults. Without a baseline, growth comes out as 0.
    nlohmann::ordered_json figures = {
        {"soak_minutes", minutes},
        {"soak_downloads", downloads},
        {"soak_bytes", totalBytes},
        {"soak_corrupted", corrupted},
        {"soak_hung", hung},
        {"soak_rss_growth_kib", rssEnd - rssStart.value_or(rssEnd)},
        {"soak_fd_growth", fdEnd - fdStart.value_or(fdEnd)},
    };
    for (const auto& [key, value] : figures.items())
        std::printf("%s %s\n", key.c_str(), value.dump().c_str());
    std::printf("soak_failed %ld\nsoak_rounds %d\nsoak_rss_start_kib %ld\nsoak_rss_end_kib %ld\n", failed,
                rounds, rssStart.value_or(0), rssEnd);
    std::printf("soak_fds_start %ld\nsoak_fds_end %ld\nsoak_station_status %d\n", fdStart.value_or(0), fdEnd,
                status);
    if (resultsPath) pellor::bench::MergeResults(*resultsPath, figures);
    // 130 is 128 + 2, the status for an end by SIGINT, so a station that ended in another way
    // fails the soak. At least one download is required, or a run that did nothing would pass.
    const bool passed = downloads > 0 && corrupted == 0 && hung == 0 && failed == 0 && status == 130;
    return passed ? 0 : 1;
}
