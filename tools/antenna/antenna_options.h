// The virtual antenna's command line: what it answers, where it links itself
// and which faults it injects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor {

struct AntennaOptions {
    std::optional<std::string> PortsDir;    // link the terminal here as COM<n>
    std::optional<int32_t> PortNumber;      // that n
    std::optional<std::string> ImagePath;   // each complete image is written here
    std::optional<std::string> TimingPath;  // each reply's turnaround is written here
    uint32_t FirmwareVersion = 0x00010000;  // carried by every V reply
    // What the V replies carry once an image has been taken; unchanged without.
    std::optional<uint32_t> VersionAfter;
    uint32_t RestartSilenceSeconds = 0;  // no answer at all while it reprograms
    bool KeepOldVersion = false;         // a fault: the image taken, the version unchanged
    std::optional<uint32_t> BaudRate;    // pace the line; unpaced without
    uint32_t DropEvery = 0;              // no reply to every Nth frame
    uint32_t FailEvery = 0;              // F to every Nth frame
    uint32_t CorruptEvery = 0;           // a wrong CRC in every Nth reply
    uint32_t NoiseBytes = 0;             // noise before every reply
    uint32_t SplitPieces = 1;            // every reply in this many writes
    uint32_t StrayHashEvery = 0;         // a lone '#' just before every Nth reply
    uint32_t SilentFirst = 0;            // the first N frames get no reply
    uint32_t HangUpAfter = 0;            // hang up on receiving frame N
    bool Once = false;                   // exit after one complete image
};

struct ParsedOptions {
    std::optional<AntennaOptions> Options;  // set when the line is good
    bool HelpWanted = false;
    bool VersionWanted = false;
    std::string Error;  // set when the line is bad
};

// args: the command line without the program name. Numbers take decimal, or
// hexadecimal after "0x".
ParsedOptions ParseAntennaOptions(const std::vector<std::string_view>& args);

std::string AntennaUsage();

}  // namespace pellor
