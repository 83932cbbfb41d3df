// What the tests and the benchmarks share on POSIX: the far end of a line on
// a real pseudo-terminal and pellor-antenna as a child process, beside the
// files and waits of test_files.h. Failures are told on standard error;
// callers check Started() and the results.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"

namespace pellor::test {

// The antenna's end of a line; the port under test opens the other end.
class FarEnd {
public:
    FarEnd();
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    const std::string& Path() const { return HostPath; }
    // Links the terminal as COM<portNumber> in a ports folder.
    bool LinkAs(const std::string& folder, int32_t portNumber) const;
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
};

// pellor-antenna as a child process, its first line (the terminal's path)
// read before the constructor returns.
class AntennaProcess {
public:
    explicit AntennaProcess(const std::vector<std::string>& args);
    ~AntennaProcess();

    bool Started() const { return !HostPath.empty(); }
    const std::string& Path() const { return HostPath; }
    // The exit status, once the process ended within timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = Patience);
    // Everything it printed after the path (read after it exited).
    std::string Output();

private:
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    pid_t Child = -1;
    int OutputPipe = -1;
    std::string Pending;
    std::string HostPath;
    std::optional<int> Status;
};

// Runs pellor-antenna to its end: exit status, standard output, standard error.
struct ToolRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};
ToolRun RunAntenna(const std::vector<std::string>& args);

// The pellor-antenna built beside the tests.
std::string AntennaPath();

}  // namespace pellor::test
