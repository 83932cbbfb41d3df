// pellor-flash's command line: what to do, to which ports, with which image.
// Parsing checks everything that can be checked without touching a port or
// reading the file, so a bad line never reaches a unit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellor::flash {

enum class FlashMode {
    Flash,  // connect, read the version, download
    Query,  // connect and read the version only
    List,   // list the ports and their devices
};

struct FlashOptions {
    FlashMode Mode = FlashMode::Flash;
    int ProductIndex = -1;           // row of the product table
    std::vector<std::string> Ports;  // "COM<n>", each once
    bool AllPorts = false;           // every scanned port that answers
    bool Watch = false;              // station mode
    std::string ImagePath;           // with Release: the cached image, once fetched
    // "PRODUCT" or "PRODUCT@VERSION": the line's approved release, fetched
    // from ReleaseStore before any unit is touched.
    std::optional<std::string> Release;
    std::string ReleaseStore;                   // --store, else --report
    bool ReleasesOnly = false;                  // a loose file is refused
    std::optional<std::string> ExpectedSha256;  // 64 lower-case hex digits
    bool AssumeYes = false;
    bool Json = false;
    std::chrono::seconds Timeout{30};
    std::optional<std::string> LogDir;
    // The units that must answer Connect Antenna; fewer fail the run.
    std::optional<int> ExpectUnits;
    // The station journal: empty for its default place. Every flash attempt
    // is recorded there before its first frame.
    std::string JournalPath;
    // Attempts in the line's database that ended longer ago are pruned from
    // the journal at the start and daily; 0 keeps them all.
    int JournalKeepDays = 400;
    std::optional<std::string> ReportTo;  // the line's database, a libpq connection string
    std::string Station;                  // empty: the host's name
    std::optional<std::string> Operator;
    std::optional<std::string> UnitId;  // one port only
    bool AskUnitId = false;             // --watch: the label of each new unit, from standard input
    // After a successful upgrade the unit must report this version, asked
    // again within Timeout while it restarts. With Release, the release's
    // version unless VerifyOff.
    std::optional<uint32_t> VerifyVersion;
    bool VerifyOff = false;  // --no-verify-version
};

// Exit statuses, as --help and the manual page give them.
// The longest unit id the station takes: the records' own limit, the longest
// label the line's view can find (checked against it where records are kept).
inline constexpr size_t UnitIdMaxBytes = 2048;

inline constexpr int ExitSucceeded = 0;
inline constexpr int ExitUnitFailed = 1;
inline constexpr int ExitBadUsage = 2;
inline constexpr int ExitFileRefused = 3;
inline constexpr int ExitNoPort = 4;
inline constexpr int ExitNoJournal = 5;
inline constexpr int ExitInterrupted = 130;

struct ParseOutcome {
    std::optional<FlashOptions> Options;  // set when the run should go ahead
    int Status = ExitSucceeded;           // otherwise the exit status
    std::string Output;                   // --help or --version, for standard output
    std::string Error;                    // what was wrong, for standard error
};

// argv[0] is the program's name.
ParseOutcome ParseFlashOptions(int argc, const char* const* argv);

// "COM<n>" for "COM<n>" in any case, or for the device (or link) that port
// n resolves to; nothing for anything else.
std::optional<std::string> PortNameFor(const std::string& given);

// The product's row for its name, compared without case, blanks, '-' or '_'.
std::optional<int> ProductIndexFor(const std::string& name);

}  // namespace pellor::flash
