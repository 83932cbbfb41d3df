// The firmware file, checked once for the whole run before any port is
// touched: the same tests the window's Start Downloading makes (the
// product's name prefix, a length the wire can announce, a file that opens),
// plus the digest a line may pin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sha256.h"

namespace pellor::flash {

struct CheckedImage {
    std::string Path;
    uint64_t Length = 0;
    std::string Sha256;  // lower-case hex
    Sha256::Digest Digest{};
    // Taken with the digest, so a file changed afterwards can be told apart.
    std::filesystem::file_time_type Modified{};
};

struct ImageCheck {
    std::optional<CheckedImage> Image;  // set when the file is accepted
    std::string Error;                  // why it was refused, in the language in force
    bool Interrupted = false;           // the check was called off before its end
};

// Told of the bytes read so far while the digest is taken; false calls the
// check off.
using CheckProgress = std::function<bool(uint64_t done, uint64_t total)>;

ImageCheck CheckImage(const std::string& path, int productIndex,
                      const std::optional<std::string>& expectedSha256, const CheckProgress& progress = {});

// The path is UTF-8 on every platform; a path made from a plain string would
// take it in Windows' ANSI code page there, and lose a folder named in Chinese.
std::filesystem::path FileSystemPath(const std::string& path);

// Whether the file still has the length and time it had when checked.
bool StillTheSame(const CheckedImage& image);

}  // namespace pellor::flash
