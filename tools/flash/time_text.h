// Moments as pellor-flash writes them.
#pragma once

#include <chrono>
#include <string>

namespace pellor::flash {

// "04:30:23", local time: the lines on standard output.
std::string ClockText(std::chrono::system_clock::time_point moment);
// "2026-12-17T04:30:23.123Z": the logs, JSON and the summary file, so that
// every file a run leaves tells its moments the same way.
std::string UtcText(std::chrono::system_clock::time_point moment);
// "20261217-043023", local time: file names.
std::string FileStamp(std::chrono::system_clock::time_point moment);

}  // namespace pellor::flash
