// pellor-flash as the tests run it: a child process with its own ports
// folder in the environment (and nothing outside it), standard output and
// error read as they come, standard input empty.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellor::test {

class FlashProcess {
public:
    // env: variables set (or, with an empty value, removed) for the child.
    // input: a file (a FIFO, say) for its standard input instead of nothing.
    FlashProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& input = {});
    ~FlashProcess();
    FlashProcess(const FlashProcess&) = delete;
    FlashProcess& operator=(const FlashProcess&) = delete;

    bool Started() const { return Child > 0; }
    // Reads until a line of standard output passes, or timeout.
    bool WaitForLine(const std::function<bool(const std::string&)>& wanted,
                     std::chrono::milliseconds timeout);
    void Signal(int signal) const;
    // The exit status (128 + n after signal n), once it ended within timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    const std::string& Out() const { return OutText; }
    const std::string& Err() const { return ErrText; }
    std::vector<std::string> OutLines() const;

private:
    // Reads what has arrived, waiting at most timeout for something.
    void Pump(std::chrono::milliseconds timeout);

    pid_t Child = -1;
    int OutPipe = -1;
    int ErrPipe = -1;
    std::string OutText;
    std::string ErrText;
    size_t Scanned = 0;  // of OutText, by WaitForLine
    std::optional<int> Status;
};

struct FlashResult {
    int Status = -1;  // -1: it did not end in time, and was killed
    std::string Out;
    std::string Err;
};

// Runs it to its end, killing it after timeout.
FlashResult RunFlash(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout);

}  // namespace pellor::test
