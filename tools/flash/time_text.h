// Moments as pellor-flash writes them.
#pragma once

#include <chrono>
#include <string>

namespace pellor::flash {

// "2026-12-17 04:30:23.123", local time: the logs' stamps.
std::string LogStamp(std::chrono::system_clock::time_point moment);
// "04:30:23", local time: the lines on standard output.
std::string ClockText(std::chrono::system_clock::time_point moment);
// "2026-12-17T04:30:23.123Z": JSON and the summary file.
std::string UtcText(std::chrono::system_clock::time_point moment);
// "20261217-043023", local time: file names.
std::string FileStamp(std::chrono::system_clock::time_point moment);

}  // namespace pellor::flash
