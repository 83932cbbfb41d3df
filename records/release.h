// A release: one image of one product, added by an engineer, approved by a
// second login, read by the stations once approved. What the store holds of
// it, its version in both forms, and the check its file must pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attempt_record.h"
#include "outcome.h"

namespace pellor::records {

enum class ReleaseState { Draft, Approved, Retired };

const char* ReleaseStateKey(ReleaseState state);  // "draft", "approved", "retired"
std::optional<ReleaseState> ReleaseStateFromKey(std::string_view key);

struct Release {
    int64_t Id = 0;
    std::string Product;      // the product list's text: "K25 MainBoard"
    uint32_t Version = 0;     // as the antenna reports it in its V reply
    std::string VersionText;  // as the window shows it: 123 is "1.23"
    std::string ImageName;    // the file's name, no folder
    uint64_t ImageSize = 0;
    std::string ImageSha256;  // lower-case hex
    std::string Notes;
    std::string AddedBy;
    UtcMoment AddedAt{};
    std::optional<std::string> ApprovedBy;
    std::optional<UtcMoment> ApprovedAt;
    std::optional<std::string> RetiredBy;
    std::optional<UtcMoment> RetiredAt;
    ReleaseState State = ReleaseState::Draft;
};

// "K15@1.23": how an attempt's record names the release its image came from
// (AttemptRecord::Release), and how a station asks for a given one.
std::string ReleaseLabel(const Release& release);

// A version as people write it ("1.23", the window's form) or as the antenna
// sends it ("123"); nothing when it does not fit the V reply's 32 bits.
std::optional<uint32_t> ParseVersion(std::string_view text);

// "PRODUCT" or "PRODUCT@VERSION"; the product may hold blanks, so the last
// '@' splits. Nothing for a bad version; problem says why.
struct ReleaseRequest {
    std::string Product;
    std::optional<uint32_t> Version;  // nothing: the latest approved
};
std::optional<ReleaseRequest> ParseReleaseRequest(std::string_view text, std::string& problem);

// The product's row in the product list, or -1.
int ProductIndexOf(std::string_view product);

// The image's bytes and its SHA-256 in lower-case hex.
std::string DigestOf(const std::vector<uint8_t>& bytes);

// The largest image a release may have. The store would keep more (bytea
// stops at 1 GiB), but every station holds the image in memory, twice while
// it fetches it; a firmware image is far smaller.
inline constexpr uint64_t MaxReleaseImageBytes = uint64_t{64} << 20;

// Reads the file that is to become a release of product, after the window's
// own test of a firmware file for that product (its name, an open plain
// file, a length the wire can announce), at most MaxReleaseImageBytes, with
// a name the store keeps. Refused with the reason otherwise.
Outcome ReadReleaseFile(const std::string& path, const std::string& product, std::string& imageName,
                        std::vector<uint8_t>& bytes);

}  // namespace pellor::records
