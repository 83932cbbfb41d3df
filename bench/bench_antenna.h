// pellor-antenna as the benchmarks' child process: linked as COM<n> into a
// ports folder, its line per frame going to a file so that it never waits
// on a reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellor::bench {

// A new temporary folder, named to Pellor as its ports folder
// (PELLOR_PORTS_DIR); nothing when it cannot be made.
std::optional<std::string> MakePortsFolder();

class BenchAntenna {
public:
    // extra: further switches, e.g. {"--baud", "115200"}.
    BenchAntenna(const std::string& folder, int32_t portNumber, const std::vector<std::string>& extra);
    // Stops it if it still runs.
    ~BenchAntenna();
    BenchAntenna(const BenchAntenna&) = delete;
    BenchAntenna& operator=(const BenchAntenna&) = delete;

    // Whether it runs and has made its terminal and link.
    bool Started() const { return !HostPath.empty(); }
    // The host's end of its pseudo-terminal.
    const std::string& Path() const { return HostPath; }
    // Ends it and waits, so that the files it writes at exit are complete;
    // false when it did not end cleanly.
    bool Stop();

private:
    pid_t Child = -1;
    std::string HostPath;
};

}  // namespace pellor::bench
