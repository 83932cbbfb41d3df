// The firmware file the technician picked for the chosen product, held open
// from the choice until a close and read one block at a time. An update
// session owns one; the update controller and the file commands use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_events.h"

namespace pellor {

// The wire carries an image's length in 32 bits.
inline constexpr uint64_t LongestImage = 0xFFFFFFFF;

class FirmwareImage {
public:
    FirmwareImage() = default;
    ~FirmwareImage();
    FirmwareImage(const FirmwareImage&) = delete;
    FirmwareImage& operator=(const FirmwareImage&) = delete;

    // The product's filter in "label|pattern||" form; empty for an unknown row.
    static std::string FilterFor(int productIndex);

    // Opens an existing regular file for reading, closing the one held so
    // far; after a failure no file is open.
    bool Open(const std::string& path);
    // Safe to call when nothing is open; leaves ImageName alone.
    void Close();
    bool IsOpen() const { return Descriptor >= 0; }

    // The low 32 bits of the length, as the wire carries it; 0 when unknown.
    uint32_t GetLength() const;
    // The whole length, so that a file too long for the wire can be refused.
    std::optional<uint64_t> GetLength64() const;

    bool Seek(uint64_t offset);
    // Reads up to count bytes from the current position and returns how many
    // it got: fewer at the end of the file or on a failure (see LastError).
    size_t Read(uint8_t* buffer, size_t count);

    // The name, without folder, of the file last confirmed in the chooser.
    const std::string& ImageName() const { return Name; }
    void SetImageName(std::string name) { Name = std::move(name); }

    // Whether the open file was written to since it was opened: its length
    // or its modification time moved. A file that cannot be looked at
    // counts as changed.
    bool ChangedSinceOpen() const;

    // Whether the product's prefix stands anywhere in ImageName, compared
    // byte for byte. An unknown row passes untested.
    bool MatchesProduct(int productIndex) const;

    // Why the last failed call failed: the call's name and the system's text.
    const std::string& LastError() const { return Error; }
    // The system's text alone ("Permission denied"); empty when the path
    // names something other than a plain file or a folder (a FIFO, a device).
    const std::string& LastReason() const { return Reason; }

private:
    // What a write to the file moves; as fine as the system keeps it.
    struct Stamp {
        uint64_t Length = 0;
        int64_t Modified = 0;  // nanoseconds, or seconds where that is all there is
        int64_t Changed = 0;   // the same for the status change, where there is one
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> StampNow() const;

    bool Fail(const char* call, int errorNumber) const;
    bool FailNotPlainFile(const char* call);

    int Descriptor = -1;
    Stamp OpenedAs;
    std::string Name;
    mutable std::string Error;
    mutable std::string Reason;
};

// Why Start Downloading refuses the image for the product at productIndex,
// in the order the window tests: the name, an open file, the length; None
// when it would be sent, with the length it measured. The one check every
// front end makes of a file.
FileRefusal StartRefusal(const FirmwareImage& image, int productIndex, uint64_t* length = nullptr);

// The chooser filter in the form the Qt file dialog takes:
// " firmware files(*.bin)|K15hostfrimwareV*.bin||" becomes
// " firmware files(*.bin) (K15hostfrimwareV*.bin)".
std::string QtFileFilter(std::string_view windowsFilter);

// The last part of a path: the file's name without its folder. On Windows a
// folder also ends at '\\', and a drive at ':'.
std::string FileNameOf(std::string_view path);

}  // namespace pellor
