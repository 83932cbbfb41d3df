/*
 * Keeps approved images on the station's disk and fetches releases from the store, turning to the
 * disk when the store cannot be reached. Each image lies in a folder named by its SHA-256, with
 * one JSON description per release beside it. FetchRelease connects first: on success it reads the
 * release and passes it to Keep, on failure it asks Find. Keep checks the release, writes the
 * image and then the description; Find picks a description by its fetch time and checks the image
 * against it before giving its path.
 */
#include "release_cache.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "release_store.h"
#include "update_events.h"
#include "utc_text.h"

namespace pellor::records {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Beside the image, one description for each release of those bytes:
// ".release-7.json". An image's name never starts with a dot.
std::string DescriptionName(int64_t id) { return ".release-" + std::to_string(id) + ".json"; }
bool IsDescriptionName(const std::string& name) {
    // The two fixed parts take 9 + 5 = 14 characters, so a longer name has something between them.
    // A temporary file of WriteWhole, such as ".release-7.json.partial-12-1", does not end in
    // .json and is passed over.
    return name.rfind(".release-", 0) == 0 && name.size() > 14 && name.ends_with(".json");
}

bool IsDigest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The name becomes a file in the cache: a plain name, never a path.
bool IsPlainName(const std::string& name) {
    // The count of 3 brings the NUL into the set; without it the string would end before it.
    return !name.empty() && name[0] != '.' &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

json OptionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json OptionalMoment(const std::optional<UtcMoment>& moment) {
    return moment ? json(UtcText(*moment)) : json(nullptr);
}

// What a description holds: the release, when it was fetched last, and when
// a request for the product's latest fetched it last (nothing when only
// requests naming its version did), so that a plain request never takes a
// version that was only pinned.
struct Described {
    Release Info;
    UtcMoment Fetched{};
    std::optional<UtcMoment> FetchedAsLatest;
};

json ReleaseJson(const Release& release, UtcMoment fetched, const std::optional<UtcMoment>& asLatest) {
    return {{"release_id", release.Id},
            {"product", release.Product},
            {"version", release.Version},
            {"version_text", release.VersionText},
            {"image_name", release.ImageName},
            {"image_size", release.ImageSize},
            {"image_sha256", release.ImageSha256},
            {"notes", release.Notes},
            {"added_by", release.AddedBy},
            {"added_at", UtcText(release.AddedAt)},
            {"approved_by", OptionalText(release.ApprovedBy)},
            {"approved_at", OptionalMoment(release.ApprovedAt)},
            {"state", ReleaseStateKey(release.State)},
            {"fetched_at", UtcText(fetched)},
            {"fetched_as_latest_at", OptionalMoment(asLatest)}};
}

// Nothing for a description that is not whole.
std::optional<Described> ReleaseFromJson(const json& value) {
    // A missing key or a value of the wrong type throws a json::exception, so a damaged
    // description comes out as nothing and is passed over instead of ending the search.
    try {
        Release release;
        release.Id = value.at("release_id").get<int64_t>();
        release.Product = value.at("product").get<std::string>();
        release.Version = value.at("version").get<uint32_t>();
        release.VersionText = value.at("version_text").get<std::string>();
        release.ImageName = value.at("image_name").get<std::string>();
        release.ImageSize = value.at("image_size").get<uint64_t>();
        release.ImageSha256 = value.at("image_sha256").get<std::string>();
        release.Notes = value.at("notes").get<std::string>();
        release.AddedBy = value.at("added_by").get<std::string>();
        release.AddedAt = UtcFromText(value.at("added_at").get<std::string>()).value_or(UtcMoment{});
        if (!value.at("approved_by").is_null())
            release.ApprovedBy = value.at("approved_by").get<std::string>();
        if (!value.at("approved_at").is_null())
            release.ApprovedAt = UtcFromText(value.at("approved_at").get<std::string>());
        release.State =
            ReleaseStateFromKey(value.at("state").get<std::string>()).value_or(ReleaseState::Draft);
        const std::optional<UtcMoment> fetched = UtcFromText(value.at("fetched_at").get<std::string>());
        // These three matter later: the time orders the candidates, and the digest and name become
        // parts of a path. An unreadable added_at, by contrast, only falls back to a default
        // moment.
        if (!fetched || !IsDigest(release.ImageSha256) || !IsPlainName(release.ImageName))
            return std::nullopt;
        // Written by an earlier Pellor when absent: never taken for a plain request.
        std::optional<UtcMoment> asLatest;
        if (value.contains("fetched_as_latest_at") && !value.at("fetched_as_latest_at").is_null()) {
            asLatest = UtcFromText(value.at("fetched_as_latest_at").get<std::string>());
            if (!asLatest) return std::nullopt;
        }
        return Described{std::move(release), *fetched, asLatest};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Written beside its final name, then renamed over it: never found half
// written, even with two stations' programs keeping the same release.
bool WriteWhole(const fs::path& file, const std::string& bytes) {
    // The process id keeps programs on one machine apart, and the serial does the same for threads
    // and calls within a program, so they do not write to the same temporary file.
    static std::atomic<unsigned> serial{0};
    const fs::path temporary =
        file.string() + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    {
        // The block closes the stream before the rename; the flush makes a failed write show in
        // the stream's state while it is still tested.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) return false;
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error) fs::remove(temporary, error);
    return !error;
}

bool Matches(const Release& release, const std::vector<uint8_t>& image) {
    return image.size() == release.ImageSize && DigestOf(image) == release.ImageSha256;
}

}  // namespace

// Where stays empty when DefaultFolder finds no place either; Keep then fails, and Find reports
// nothing kept.
ReleaseCache::ReleaseCache(std::string folder)
    : Where(folder.empty() ? DefaultFolder() : std::move(folder)) {}

std::string ReleaseCache::DefaultFolder() {
    // Relative values are to be ignored, as the base directory rules say.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache) + "/pellor/releases";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/pellor/releases";
    return {};
}

Outcome ReleaseCache::Keep(const Release& release, const std::vector<uint8_t>& image, bool asLatest,
                           std::string& path) {
    path.clear();
    if (Where.empty())
        return Outcome::Failure("no place for the release cache: neither XDG_CACHE_HOME nor HOME is set");
    if (release.State != ReleaseState::Approved || !IsDigest(release.ImageSha256) ||
        !IsPlainName(release.ImageName) || !Matches(release, image))
        return Outcome::Failure("release " + ReleaseLabel(release) +
                                " cannot be kept: it is not an approved image whose bytes match its SHA-256");
    // Releases with the same bytes share this folder, and each has its description under its own
    // id.
    const fs::path entry = fs::path(Where) / release.ImageSha256;
    const fs::path file = entry / release.ImageName;
    std::error_code error;
    fs::create_directories(entry, error);
    if (error)
        return Outcome::Failure("cannot create the release cache " + entry.string() + ": " + error.message());
    // An entry already there is kept as it is when its bytes are right.
    const std::optional<std::vector<uint8_t>> present = ReadWhole(file);
    if (!present || *present != image) {
        if (!WriteWhole(file, std::string(image.begin(), image.end())))
            return Outcome::Failure("cannot write the release cache " + file.string());
    }
    // Written after the image, so Find does not meet a new description whose image is still to
    // come.
    const fs::path described = entry / DescriptionName(release.Id);
    const UtcMoment now = UtcNow();
    std::optional<UtcMoment> latest;
    if (asLatest) {
        latest = now;
    } else {
        // A pinned fetch keeps what the plain requests fetched.
        std::ifstream in(described);
        // No exceptions here: a description not there yet, or one that is not JSON, parses to a
        // discarded value and latest stays empty.
        const json before = json::parse(in, nullptr, false);
        if (!before.is_discarded())
            if (const std::optional<Described> kept = ReleaseFromJson(before))
                if (kept->Info.Id == release.Id) latest = kept->FetchedAsLatest;
    }
    // Text that is not valid UTF-8 would make dump throw; with replace the bad bytes become U+FFFD
    // and the description is still written.
    const std::string description =
        ReleaseJson(release, now, latest).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (!WriteWhole(described, description))
        return Outcome::Failure("cannot write the release cache " + described.string());
    path = file.string();
    return Outcome::Success();
}

// Three results: success with a release, success with release empty when nothing fits, and failure
// when the cache cannot be read or the chosen image is damaged.
Outcome ReleaseCache::Find(const ReleaseRequest& request, std::optional<Release>& release,
                           std::string& path) {
    release.reset();
    path.clear();
    std::error_code error;
    if (Where.empty() || !fs::is_directory(Where, error)) return Outcome::Success();
    std::optional<std::pair<Release, UtcMoment>> best;  // and the moment it was fetched for this request
    try {
        // A folder that cannot be opened sets error and gives an empty loop, but a step to the
        // next entry can still throw, hence the catch.
        for (const fs::directory_entry& entry : fs::directory_iterator(Where, error)) {
            const std::string digest = entry.path().filename().string();
            if (!IsDigest(digest)) continue;
            std::error_code ignored;
            for (const fs::directory_entry& file : fs::directory_iterator(entry.path(), ignored)) {
                if (!IsDescriptionName(file.path().filename().string())) continue;
                std::ifstream in(file.path());
                const json value = json::parse(in, nullptr, false);
                if (value.is_discarded()) continue;
                std::optional<Described> kept = ReleaseFromJson(value);
                // A description counts only in the folder of its own digest, because the image's
                // path is built from that digest further down.
                if (!kept || kept->Info.ImageSha256 != digest || kept->Info.Product != request.Product)
                    continue;
                if (request.Version && kept->Info.Version != *request.Version) continue;
                // Say 1.23 came by a plain request at 9:00 and 1.30 by a pinned one at 10:00: a
                // plain request finds 1.23, and one for 1.30 finds it by Fetched.
                const std::optional<UtcMoment> when = request.Version ? kept->Fetched : kept->FetchedAsLatest;
                if (!when) continue;
                // The latest fetch wins, not the highest version: after a plain fetch of 1.30 and
                // a later one of 1.23, a plain request takes 1.23.
                if (!best || *when > best->second) best.emplace(std::move(kept->Info), *when);
            }
        }
    } catch (const fs::filesystem_error& failed) {
        return Outcome::Failure("cannot read the release cache " + Where + ": " + failed.code().message());
    }
    if (!best) return Outcome::Success();
    const fs::path entry = fs::path(Where) / best->first.ImageSha256;
    const fs::path file = entry / best->first.ImageName;
    const std::optional<std::vector<uint8_t>> image = ReadWhole(file);
    // Only the chosen image is read and hashed, and again on each Find, since the file may have
    // changed after it was kept.
    if (!image || !Matches(best->first, *image)) {
        // The whole folder goes, with the descriptions of other releases of the same bytes, so the
        // next call picks from what remains.
        fs::remove_all(entry, error);
        return Outcome::Failure(
            "the cached image of release " + ReleaseLabel(best->first) + " (" + file.string() + ") " +
            (image ? "does not match its SHA-256 " + best->first.ImageSha256 : "is missing") +
            "; the entry was dropped");
    }
    release = best->first;
    path = file.string();
    return Outcome::Success();
}

Outcome FetchRelease(LineStore& store, ReleaseCache& cache, const ReleaseRequest& request,
                     FetchedRelease& fetched) {
    fetched = FetchedRelease{};
    const std::string asked =
        request.Version ? request.Product + "@" + pellor::VersionText(*request.Version) : request.Product;
    // Only a store out of reach sends the station to its cache: a store that
    // answers decides, so a release retired there is not taken again by a
    // fetch. A station already flashing it learns of it only by fetching
    // again (pellor-flash --watch does, now and then).
    if (Outcome connected = store.Connect(); !connected) {
        std::optional<Release> kept;
        if (Outcome found = cache.Find(request, kept, fetched.ImagePath); !found) return found;
        if (!kept)
            return Outcome::Failure(connected.Reason() + "; and no approved release " + asked +
                                    " was fetched before on this station");
        fetched.Info = *kept;
        fetched.FromCache = true;
        // The fetch counts as a success; FromCache and the store's reason let the caller tell that
        // the store was not asked.
        fetched.StoreProblem = connected.Reason();
        return Outcome::Success();
    }
    ReleaseStore releases(store);
    std::optional<Release> release;
    std::vector<uint8_t> image;
    if (Outcome read = releases.GetApproved(request, release, image); !read) return read;
    if (!release) {
        // Sets this answer apart from the other failures: the store was reached and has nothing
        // approved for the request.
        fetched.NoneApproved = true;
        return Outcome::Failure(store.Description() + " holds no approved release " + asked);
    }
    fetched.Info = *release;
    // A request without a version is the one that counts as latest. If Keep fails, the fetch fails
    // too, though Info is already filled.
    return cache.Keep(*release, image, !request.Version, fetched.ImagePath);
}

}  // namespace pellor::records
