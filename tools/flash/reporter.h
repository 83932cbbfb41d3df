// Everything pellor-flash prints: on a terminal one live line per unit,
// redrawn in place, and a result line per unit as it ends; elsewhere one
// line per event; with --json one JSON object per line. Texts for people
// come from the text table; numbers and JSON keys never change with the
// language. Main thread only.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "unit_report.h"

namespace pellor::flash {

enum class OutputStyle {
    Terminal,  // live lines
    Lines,     // one line per event
    Json,      // JSON Lines
};

// What the reports say of a unit besides its figures.
struct UnitLabel {
    std::string Port;
    std::string Device;
    std::string Sha256;  // of the image it is given; empty for --query
};

struct RunTally {
    int Succeeded = 0;
    int Failed = 0;
    int Stopped = 0;
    int Skipped = 0;
    int Answered = 0;  // units that answered Connect Antenna
    std::vector<std::string> FailedPorts;
    std::vector<std::string> SkippedPorts;
};

class Reporter {
public:
    Reporter(std::ostream& out, std::ostream& err, OutputStyle style, std::optional<int> columns);

    // A line about the run, for standard output (watching, a port appeared).
    // unitId: the label it is about, for JSON.
    void Note(const std::string& text, const char* jsonEvent, const std::string& port = {},
              const std::optional<std::string>& unitId = std::nullopt);
    // What stopped the run, for standard error (and as an "error" event).
    void Error(const std::string& text);
    void Event(const UnitEvent& event, const UnitLabel& label);
    // The live lines of the units still running; terminal only.
    void Live(const std::vector<std::pair<UnitLabel, UnitFigures>>& running);
    // A unit's record of the attempt, JSON on one line: an "attempt" event.
    void Attempt(const std::string& json, const UnitLabel& label);
    // The release the run flashes; cacheReason: why it came from the
    // station's cache rather than the line's store.
    void Release(const std::string& label, const std::string& sha256,
                 const std::optional<std::string>& cacheReason);
    // --watch: the release the next units get changed (release_changed,
    // with its sha256) or none is approved now (release_withdrawn).
    void ReleaseNote(const std::string& text, const char* jsonEvent, const std::string& label,
                     const std::optional<std::string>& sha256);
    void Summary(const RunTally& tally, int status);
    void ListedPort(const std::string& port, const std::string& device);

private:
    void Permanent(const std::string& line);
    void EraseLive();
    void WriteJson(const std::string& line);
    std::string Fit(const std::string& line) const;

    std::ostream& Out;
    std::ostream& Err;
    const OutputStyle Style;
    const std::optional<int> Columns;
    std::vector<std::string> LiveLines;  // as last drawn
};

// "42%  440320/1048576 Bytes  11.2 KiB/s  0:52 left  resends 3  F replies 1"
std::string ProgressText(const UnitFigures& figures, Clock::time_point now);
// A version as the window shows it with the number beside it, "2.1 (201)":
// the window's form alone reads 201 and 210 alike as "2.1" and "2.10".
std::string VersionShown(uint32_t version);
// "COM3: succeeded, 1048576/1048576 Bytes, Current Firmware version:1.0 (100), sha256 ..."
std::string ResultText(const UnitLabel& label, const UnitFigures& figures);

}  // namespace pellor::flash
