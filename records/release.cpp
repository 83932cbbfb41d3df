/*
 * Converts release states, labels and versions between their text and their values, and checks and
 * loads the file that is to become a release. Version text goes through ParseVersion, which
 * ParseReleaseRequest also uses for the part after the '@'. ReadReleaseFile checks the product,
 * the name, that the file opens, the window's refusals and the size, in that order, and reads the
 * bytes only when they all pass. Nothing here keeps state between calls.
 */
#include "release.h"

#include <algorithm>
#include <charconv>

#include "firmware_image.h"
#include "products.h"
#include "sha256.h"

namespace pellor::records {

const char* ReleaseStateKey(ReleaseState state) {
    switch (state) {
        case ReleaseState::Draft:
            return "draft";
        case ReleaseState::Approved:
            return "approved";
        case ReleaseState::Retired:
            return "retired";
    }
    return "draft";
}

// Compares against ReleaseStateKey's own words, so both directions stay in step; a new state must
// be added to this list too. The match is exact: "Approved" gives nothing.
std::optional<ReleaseState> ReleaseStateFromKey(std::string_view key) {
    for (const ReleaseState state : {ReleaseState::Draft, ReleaseState::Approved, ReleaseState::Retired})
        if (key == ReleaseStateKey(state)) return state;
    return std::nullopt;
}

std::string ReleaseLabel(const Release& release) { return release.Product + "@" + release.VersionText; }

namespace {

// Why the store would refuse the file's name, or nothing: it keeps UTF-8
// text, and a name without folders or control characters that does not
// start with a dot (the cache puts it in a file of that name).
std::optional<std::string> NameProblem(const std::string& name) {
    if (!IsStorableText(name)) return "it is not UTF-8 text (rename the file)";
    if (name.empty() || name[0] == '.') return "it starts with a dot";
    for (const char c : name) {
        // Plain char may be signed, and the bytes of UTF-8 letters beyond ASCII would then be
        // negative and pass for less than 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return "it holds a control character such as a line break";
        if (c == '\\') return "it holds a backslash";
    }
    return std::nullopt;
}

std::optional<uint64_t> Digits(std::string_view text) {
    uint64_t value = 0;
    // Twelve digits leave ParseVersion room to multiply by 100 without overflowing 64 bits.
    if (text.empty() || text.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading blank here and stops at the first other character; the
    // end test refuses "12a".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<uint32_t> ParseVersion(std::string_view text) {
    const size_t dot = text.find('.');
    std::optional<uint64_t> value;
    if (dot == std::string_view::npos) {
        value = Digits(text);
    } else {
        // The window's form: hundreds, a dot, the rest, which is below 100.
        const std::optional<uint64_t> whole = Digits(text.substr(0, dot));
        const std::optional<uint64_t> rest = Digits(text.substr(dot + 1));
        // "1.23" gives 1 * 100 + 23 = 123, and "1.2" gives 102, not 120. At most two digits may
        // follow the dot, so "1.023" is refused.
        if (whole && rest && *rest < 100 && text.size() - dot - 1 <= 2) value = *whole * 100 + *rest;
    }
    // 4294967296 passes Digits but would wrap to 0 in the cast.
    if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<ReleaseRequest> ParseReleaseRequest(std::string_view text, std::string& problem) {
    ReleaseRequest request;
    const size_t at = text.rfind('@');
    request.Product = std::string(text.substr(0, at));
    if (request.Product.empty()) {
        problem = "no product in \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    if (at != std::string_view::npos) {
        request.Version = ParseVersion(text.substr(at + 1));
        if (!request.Version) {
            problem = "\"" + std::string(text.substr(at + 1)) +
                      "\" is no version: write it as the window shows it (1.23) or as the antenna sends it "
                      "(123), at most 4294967295";
            return std::nullopt;
        }
    }
    return request;
}

int ProductIndexOf(std::string_view product) {
    const auto found = std::find_if(Products.begin(), Products.end(),
                                    [product](const Product& row) { return row.Name == product; });
    return found == Products.end() ? -1 : static_cast<int>(found - Products.begin());
}

std::string DigestOf(const std::vector<uint8_t>& bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return ToHex(digest.Finish());
}

Outcome ReadReleaseFile(const std::string& path, const std::string& product, std::string& imageName,
                        std::vector<uint8_t>& bytes) {
    // Emptied first, so a refusal never leaves an earlier call's bytes with the caller.
    bytes.clear();
    const int productIndex = ProductIndexOf(product);
    if (productIndex < 0) {
        std::string known;
        for (const Product& row : Products) known += (known.empty() ? "" : ", ") + std::string(row.Name);
        return Outcome::Failure("unknown product \"" + product + "\"; the products are " + known);
    }
    FirmwareImage image;
    imageName = FileNameOf(path);
    if (const std::optional<std::string> problem = NameProblem(imageName))
        return Outcome::Failure("the line's store cannot keep the file name of " + path + ": " + *problem);
    if (!image.Open(path))
        return Outcome::Failure("cannot open " + path + ": " +
                                (image.LastReason().empty() ? "not a regular file" : image.LastReason()));
    image.SetImageName(imageName);
    uint64_t length = 0;
    switch (StartRefusal(image, productIndex, &length)) {
        case FileRefusal::None:
            break;
        case FileRefusal::WrongProduct:
            return Outcome::Failure("the window would refuse " + imageName + " for " + product +
                                    ": a firmware file's name must contain " +
                                    std::string(Products[static_cast<size_t>(productIndex)].Prefix));
        case FileRefusal::Empty:
            return Outcome::Failure("the window would refuse " + path + " for " + product + ": it is empty");
        case FileRefusal::TooLarge:
            return Outcome::Failure("the window would refuse " + path + " for " + product +
                                    ": 4 GiB or more cannot be announced to the antenna");
        case FileRefusal::NoFile:
        case FileRefusal::CannotOpen:
            return Outcome::Failure("cannot open " + path);
    }
    // Tested before the buffer is sized, so a huge file costs no memory. The limit is 64 << 20 =
    // 67108864 bytes, and a file of just that size passes.
    if (length > MaxReleaseImageBytes)
        return Outcome::Failure(path +
                                " is larger than the line's store keeps: a release's image is at most " +
                                std::to_string(MaxReleaseImageBytes >> 20) + " MiB (" +
                                std::to_string(MaxReleaseImageBytes) + " bytes)");
    bytes.resize(length);
    // After a short read or a change to the file since it was opened, the bytes may belong to no
    // single state of the file; the buffer is emptied so that the caller gets no partial image.
    if (image.Read(bytes.data(), bytes.size()) != bytes.size() || image.ChangedSinceOpen()) {
        bytes.clear();
        return Outcome::Failure("cannot read " + path + " whole" +
                                (image.LastError().empty() ? "" : ": " + image.LastError()));
    }
    return Outcome::Success();
}

}  // namespace pellor::records
