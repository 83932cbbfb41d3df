/*
 * Decides whether a firmware file may be used and, if so, records its path, length, digest and
 * modification time. The cheap refusals come first (file kind, name, size), and only then is the
 * whole file read in blocks through SHA-256. Length and time are sampled before the read and
 * compared after it, so an accepted digest belongs to one state of the file. StillTheSame later
 * compares against that same record without reading the contents again.
 */
#include "image_check.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "firmware_image.h"
#include "flash_texts.h"
#include "products.h"
#include "sha256.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor::flash {
namespace {

// The wire announces the length in 32 bits.
constexpr uint64_t LongestImage = 0xFFFFFFFFull;

ImageCheck Refused(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

// Copying the bytes into a u8string makes the path constructor decode them as UTF-8.
std::filesystem::path FileSystemPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

ImageCheck CheckImage(const std::string& path, int productIndex,
                      const std::optional<std::string>& expectedSha256, const CheckProgress& progress) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = FileSystemPath(path);
    const fs::file_status status = fs::status(file, error);
    if (error) return Refused(FlashText(TextFlashFileUnreadable) + path + ": " + error.message());
    // A directory or a FIFO is refused before anything opens it: a FIFO
    // would wait for a writer.
    if (!fs::is_regular_file(status)) return Refused(FlashText(TextFlashNotAFile) + path);

    const Product* product = ProductAt(productIndex);
    const std::string name = FileNameOf(path);
    // The product's text may stand anywhere in the file name; an index without a product skips
    // this test.
    if (product != nullptr && name.find(product->Prefix) == std::string::npos)
        return Refused(Text(TextWrongFile) + " " + FlashText(TextFlashWrongName) +
                       std::string(product->Prefix) + ": " + name);

    const uint64_t length = fs::file_size(file, error);
    if (error) return Refused(FlashText(TextFlashFileUnreadable) + path + ": " + error.message());
    if (length == 0) return Refused(FlashText(TextFlashFileEmpty) + path);
    if (length > LongestImage) return Refused(FlashText(TextFlashFileTooLarge) + path);
    // Taken before the first read, so that a write during the read shows as a different time
    // afterwards.
    const fs::file_time_type modified = fs::last_write_time(file, error);

    std::ifstream in(file, std::ios::binary);
    if (!in) return Refused(FlashText(TextFlashFileUnreadable) + path + ": " + std::strerror(errno));
    Sha256 digest;
    std::array<char, 64 * 1024> buffer;
    uint64_t read = 0;
    // The last, short read sets the fail bit but gcount still counts its bytes: 150,000 bytes
    // arrive as 65,536, 65,536 and 18,928.
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<size_t>(in.gcount());
        digest.Update(reinterpret_cast<const uint8_t*>(buffer.data()), got);
        read += got;
        if (progress && !progress(read, length)) {
            // Image and Error both stay empty here, so callers must look at Interrupted to tell
            // this from a refusal.
            ImageCheck called;
            called.Interrupted = true;
            return called;
        }
    }
    if (in.bad() || read != length) return Refused(FlashText(TextFlashFileUnreadable) + path);
    // Written to while it was read: the digest is of no one version.
    const uint64_t lengthAfter = fs::file_size(file, error);
    // Each call overwrites error, hence the two tests of it, evaluated left to right.
    if (error || lengthAfter != length || fs::last_write_time(file, error) != modified || error)
        return Refused(FlashText(TextFlashChangedWhileChecked) + path);

    CheckedImage image{path, length, {}, {}, modified};
    image.Digest = digest.Finish();
    image.Sha256 = ToHex(image.Digest);
    // An exact text comparison: a pinned digest in upper-case hex does not match.
    if (expectedSha256 && *expectedSha256 != image.Sha256)
        return Refused(FlashText(TextFlashDigestMismatch) + *expectedSha256 +
                       FlashText(TextFlashDigestFound) + image.Sha256);
    return {image, {}};
}

// A file that can no longer be queried, such as a deleted one, counts as changed.
bool StillTheSame(const CheckedImage& image) {
    std::error_code error;
    const std::filesystem::path file = FileSystemPath(image.Path);
    const uint64_t length = std::filesystem::file_size(file, error);
    if (error || length != image.Length) return false;
    const auto modified = std::filesystem::last_write_time(file, error);
    return !error && modified == image.Modified;
}

}  // namespace pellor::flash
