// What pellor-flash needs of the operating system beyond the standard
// library, kept to this one header so another platform needs only its own
// platform_<name>.cpp (posix, win): the command line, terminals, the stop
// signals, writers of the firmware file and the clock in local time.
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

// Watches for Ctrl-C, SIGTERM and SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break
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

// --ask-unit-id: standard input read a line at a time without ever
// waiting, on the run's own thread, so that the station goes on while the
// operator types and nothing is left blocked in a read when the run ends.
class InputLines {
public:
    // The lines complete so far, without their line ends; once the input has
    // ended, also a last line that had no end of its own.
    std::vector<std::string> Take();
    // Standard input is at its end (closed, a pipe whose writer left,
    // /dev/null) or cannot be read: no line will come any more.
    bool Ended() const { return AtEnd; }

private:
    // What standard input holds now, appended, without waiting; false once
    // it has ended. Each platform's own.
    static bool ReadWaiting(std::string& into);

    std::string Partial;  // a line not yet ended
    bool AtEnd = false;
};

// --watch: whether a program still holds the firmware file open for
// writing, so that a copy that stalls is not taken half-written. On Linux
// a read lease, which the kernel refuses while the file is open for
// writing anywhere; where a lease is not permitted (another user's file, a
// network share), the file's modifications since the last close after
// writing (inotify). On Windows an open that shares no writing.
class FileWriters {
public:
    explicit FileWriters(std::string path);
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // True while a writer is known to hold the file; false when none does,
    // or when the system cannot tell (the quiet interval still guards).
    bool Writing();

private:
    struct Watch;
    std::unique_ptr<Watch> Active;
};

std::tm LocalTime(std::time_t moment);
std::tm UtcTime(std::time_t moment);

}  // namespace pellor::flash
