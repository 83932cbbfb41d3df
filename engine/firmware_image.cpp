#include "firmware_image.h"

#include "products.h"
#include "system_error_text.h"

namespace pellor {

FirmwareImage::~FirmwareImage() { Close(); }

std::string FirmwareImage::FilterFor(int productIndex) {
    const Product* product = ProductAt(productIndex);
    return product ? std::string(product->Filter) : std::string();
}

bool FirmwareImage::Fail(const char* call, int errorNumber) const {
    Reason = ErrnoText(errorNumber);
    Error = std::string(call) + ": " + Reason;
    return false;
}

bool FirmwareImage::FailNotPlainFile(const char* call) {
    Reason.clear();  // the system has no word for it; the caller has
    Error = std::string(call) + ": not a regular file";
    return false;
}

uint32_t FirmwareImage::GetLength() const { return static_cast<uint32_t>(GetLength64().value_or(0)); }

bool FirmwareImage::MatchesProduct(int productIndex) const {
    const Product* product = ProductAt(productIndex);
    return product == nullptr || Name.find(product->Prefix) != std::string::npos;
}

FileRefusal StartRefusal(const FirmwareImage& image, int productIndex, uint64_t* length) {
    // The name is tested first: with no file ever chosen it is empty and
    // fails here, before the open-file test.
    if (!image.MatchesProduct(productIndex)) return FileRefusal::WrongProduct;
    if (!image.IsOpen()) return FileRefusal::NoFile;
    // An empty file and one that cannot even be measured are refused as the
    // wrong file; one the wire cannot announce is told apart.
    const std::optional<uint64_t> measured = image.GetLength64();
    if (measured && *measured > LongestImage) return FileRefusal::TooLarge;
    if (!measured || *measured == 0) return FileRefusal::Empty;
    if (length) *length = *measured;
    return FileRefusal::None;
}

std::string QtFileFilter(std::string_view windowsFilter) {
    // Pairs of label and pattern, each followed by '|', ended by an empty
    // label. Several patterns are ';'-separated there and blank-separated here.
    std::string result;
    while (!windowsFilter.empty()) {
        const size_t labelEnd = windowsFilter.find('|');
        if (labelEnd == 0 || labelEnd == std::string_view::npos) break;
        const std::string_view label = windowsFilter.substr(0, labelEnd);
        windowsFilter.remove_prefix(labelEnd + 1);
        const size_t patternEnd = windowsFilter.find('|');
        std::string pattern(windowsFilter.substr(0, patternEnd));
        windowsFilter =
            patternEnd == std::string_view::npos ? std::string_view() : windowsFilter.substr(patternEnd + 1);
        for (char& c : pattern) {
            if (c == ';') c = ' ';
        }
        if (!result.empty()) result += ";;";
        result.append(label).append(" (").append(pattern).append(")");
    }
    return result;
}

bool FirmwareImage::ChangedSinceOpen() const {
    const std::optional<Stamp> now = StampNow();
    return !now || !(*now == OpenedAs);
}

}  // namespace pellor
