// What the tests and the benchmarks share on POSIX: the ports folder Pellor
// looks in, the far end of a line on a real pseudo-terminal and
// pellor-antenna as a child process, beside the files and waits of
// test_files.h. Failures are told on standard error; callers check Started()
// and the results.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"

namespace pellor::test {

// While it lives, Pellor finds its ports in folder and nowhere else:
// PELLOR_PORTS_DIR names the folder and PELLOR_PORTS_ONLY keeps the
// machine's own serial devices out of the scan. The earlier values come back
// at the end.
class PortsFolderInUse {
public:
    explicit PortsFolderInUse(const std::string& folder);
    ~PortsFolderInUse();
    PortsFolderInUse(const PortsFolderInUse&) = delete;
    PortsFolderInUse& operator=(const PortsFolderInUse&) = delete;

private:
    std::optional<std::string> EarlierFolder;
    std::optional<std::string> EarlierOnly;
};

// The antenna's end of a line; the port under test opens the other end.
class FarEnd {
public:
    FarEnd();
    // Hangs up and removes the links it made.
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    const std::string& Path() const { return HostPath; }
    // The antenna's end, non-blocking, for an event loop to watch.
    int Descriptor() const { return Master; }
    // Links the terminal as COM<portNumber> in a ports folder.
    bool LinkAs(const std::string& folder, int32_t portNumber);
    // The last link made, or empty.
    std::string Link() const { return Links.empty() ? std::string() : Links.back(); }
    void Send(const std::vector<uint8_t>& bytes) const;
    // Up to count bytes the host wrote, waiting at most timeout for them.
    std::vector<uint8_t> Receive(size_t count, std::chrono::milliseconds timeout = Patience) const;
    // Bytes sent that the host has not read yet.
    int UnreadByHost() const;
    termios HostSettings() const;
    // Closes the line; the host sees a hang-up.
    void HangUp();

private:
    int Master = -1;
    int HostSide = -1;  // held so the line stays up between host sessions
    std::string HostPath;
    std::vector<std::string> Links;
};

// pellor-antenna as a child process, its first line (the terminal's path,
// printed once any link is in place) read before the constructor returns.
// Its standard output goes to a pipe, or to outputFile when one is named: a
// caller busy elsewhere then never holds it up on a full pipe. Started with
// posix_spawn, not fork, so the thread sanitizer build can run it too.
class AntennaProcess {
public:
    explicit AntennaProcess(const std::vector<std::string>& args, const std::string& outputFile = {});
    // Stops it if it still runs.
    ~AntennaProcess();
    AntennaProcess(const AntennaProcess&) = delete;
    AntennaProcess& operator=(const AntennaProcess&) = delete;

    bool Started() const { return !HostPath.empty(); }
    const std::string& Path() const { return HostPath; }
    bool Running();
    // The exit status, once the process ended within timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = Patience);
    // Ends it and waits, so that the files it writes at exit are complete;
    // true when it exited with status 0.
    bool Stop();
    // Everything it has printed after the path so far.
    std::string Output();

private:
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    bool ReadOutput(int waitMs);

    pid_t Child = -1;
    int OutputFd = -1;
    bool OutputIsFile = false;
    std::string Pending;
    std::string HostPath;
    std::optional<int> Status;
};

// The switches that link the antenna's terminal as COM<portNumber> into
// folder, followed by more.
std::vector<std::string> LinkSwitches(const std::string& folder, int32_t portNumber,
                                      const std::vector<std::string>& more = {});

// Runs pellor-antenna to its end: exit status, standard output, standard error.
ProgramResult RunAntenna(const std::vector<std::string>& args);

// The pellor-antenna built beside the tests.
std::string AntennaPath();

}  // namespace pellor::test
