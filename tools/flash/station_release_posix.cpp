// The station's release from the records library's fetch and cache.
#include "station_release.h"

#include "connection_settings.h"
#include "flash_options.h"
#include "line_store.h"
#include "products.h"
#include "release_cache.h"

namespace pellor::flash {

StationReleaseFetch FetchStationRelease(const std::string& request, const std::string& conninfo,
                                        FetchCanceller* canceller) {
    StationReleaseFetch fetch;
    std::string problem;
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
        fetch.Problem = "--release " + request + ": " + problem;
        fetch.BadUsage = true;
        return fetch;
    }
    // A string libpq cannot read is the command line's fault, not a store
    // that is down: it must never send the station to its cache.
    if (!records::PrepareConnection(conninfo, std::chrono::seconds(5), problem)) {
        fetch.Problem = "--store: " + problem;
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

}  // namespace pellor::flash
