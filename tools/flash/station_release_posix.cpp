// The station's release from the records library's fetch and cache.
#include "station_release.h"

#include "connection_settings.h"
#include "flash_options.h"
#include "line_store.h"
#include "products.h"
#include "release_cache.h"
#include "release_store.h"

namespace pellor::flash {
namespace {

// The request as the store names it; nothing, and problem says why, when the
// command line is at fault.
std::optional<records::ReleaseRequest> StoreRequest(const std::string& request, const std::string& conninfo,
                                                    std::string& problem) {
    std::optional<records::ReleaseRequest> asked = records::ParseReleaseRequest(request, problem);
    if (asked) {
        // Named as loosely as --product is, stored as the product list writes it.
        const std::optional<int> product = ProductIndexFor(asked->Product);
        if (product)
            asked->Product = std::string(Products[static_cast<size_t>(*product)].Name);
        else
            problem = "unknown product \"" + asked->Product + "\"";
    }
    if (!asked || !problem.empty()) {
        problem = "--release " + request + ": " + problem;
        return std::nullopt;
    }
    // A string libpq cannot read is the command line's fault, not a store
    // that is down: it must never send the station to its cache.
    if (!records::PrepareConnection(conninfo, std::chrono::seconds(5), problem)) {
        problem = "--store: " + problem;
        return std::nullopt;
    }
    return asked;
}

}  // namespace

StationReleaseFetch FetchStationRelease(const std::string& request, const std::string& conninfo,
                                        FetchCanceller* canceller) {
    StationReleaseFetch fetch;
    const std::optional<records::ReleaseRequest> asked = StoreRequest(request, conninfo, fetch.Problem);
    if (!asked) {
        fetch.BadUsage = true;
        return fetch;
    }
    records::LineStore store(conninfo);
    if (canceller) canceller->Attach([&store] { store.Abort(); });
    records::ReleaseCache cache;
    records::FetchedRelease fetched;
    const records::Outcome got = records::FetchRelease(store, cache, *asked, fetched);
    if (canceller) canceller->Detach();
    if (!got) {
        fetch.Problem = got.Reason();
        fetch.NoneApproved = fetched.NoneApproved;
        return fetch;
    }
    StationRelease release;
    release.Label = records::ReleaseLabel(fetched.Info);
    release.Product = fetched.Info.Product;
    release.Version = fetched.Info.Version;
    release.ImagePath = fetched.ImagePath;
    release.Sha256 = fetched.Info.ImageSha256;
    release.FromCache = fetched.FromCache;
    release.StoreProblem = fetched.StoreProblem;
    fetch.Release = std::move(release);
    return fetch;
}

StationReleasePeek PeekStationRelease(const std::string& request, const std::string& conninfo,
                                      FetchCanceller* canceller) {
    StationReleasePeek peek;
    std::string problem;
    const std::optional<records::ReleaseRequest> asked = StoreRequest(request, conninfo, problem);
    if (!asked) return peek;
    records::LineStore store(conninfo);
    if (canceller) canceller->Attach([&store] { store.Abort(); });
    std::optional<records::Release> release;
    const records::Outcome found = records::ReleaseStore(store).FindApproved(*asked, release);
    if (canceller) canceller->Detach();
    if (!found) return peek;
    peek.Answered = true;
    if (release) {
        peek.Label = records::ReleaseLabel(*release);
        peek.Sha256 = release->ImageSha256;
    }
    return peek;
}

}  // namespace pellor::flash
