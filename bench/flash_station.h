// A pellor-flash station (--watch --json) as a child process, its JSON Lines
// read as they come: the soaks drive it and watch its events.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pellor::bench {

class FlashStation {
public:
    // args follow the program's path; env: variables set for the child only.
    explicit FlashStation(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {});
    ~FlashStation();
    FlashStation(const FlashStation&) = delete;
    FlashStation& operator=(const FlashStation&) = delete;

    pid_t Pid() const { return Child; }

    // The next event, waiting at most timeout.
    std::optional<nlohmann::json> Next(std::chrono::milliseconds timeout);

    // Ctrl-C, then its exit status once it has ended.
    int Interrupt();

private:
    pid_t Child = -1;
    int Pipe = -1;
    std::string Pending;
};

// The image a soak's station loads: a new one of random size every round,
// dropped in place whole, as a release is.
class SoakImage {
public:
    SoakImage(std::string path, uint32_t largest);
    // Writes the next image; the first before the station starts.
    void Renew();
    const std::string& Path() const { return FilePath; }
    const std::vector<uint8_t>& Bytes() const { return Current; }

private:
    std::string FilePath;
    uint32_t Largest;
    std::mt19937 Random{20261217};
    std::vector<uint8_t> Current;
};

// About 1 % of the frames meet a fault, mixed; framing noise on some lines.
std::vector<std::string> SoakFaults(int unit);

// A unit without progress this long is hung.
inline constexpr std::chrono::seconds NoProgressLimit{30};

// Drops each unit whose last progress is older than the limit, naming it on
// standard error; how many were dropped.
int DropStalledUnits(std::map<std::string, std::chrono::steady_clock::time_point>& lastProgress,
                     std::chrono::steady_clock::time_point now);

}  // namespace pellor::bench
