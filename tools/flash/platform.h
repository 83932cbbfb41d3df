// What pellor-flash needs of the operating system beyond the standard
// library, kept to this one header so another platform needs only its own
// platform_<name>.cpp (posix, win): the command line, terminals, the stop
// signals and the clock in local time.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellor::flash {

// The program's arguments in UTF-8, the program's name first. Windows hands
// main() its arguments in the ANSI code page, which loses what it cannot
// show (a folder named in Chinese on an English system): there they are
// read as UTF-16 from the system instead. On POSIX argv as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

bool StandardInputIsTerminal();
// Where standard output is a terminal, also readies it for the live lines
// (escape sequences, UTF-8); false where it cannot take them.
bool StandardOutputIsTerminal();
// Columns of the terminal on standard output; nothing when unknown.
std::optional<int> TerminalColumns();

// Watches for Ctrl-C and SIGTERM (on Windows the console's Ctrl-C, Ctrl-Break
// and close) from construction to destruction, and calls onStop with the
// signal's number on a thread that is not interrupted: on POSIX the handler
// only wakes a thread of the watcher's own. A broken pipe on standard output
// is not fatal meanwhile.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> Active;
};

std::tm LocalTime(std::time_t moment);
std::tm UtcTime(std::time_t moment);

}  // namespace pellor::flash
