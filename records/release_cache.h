// The station's side of releases: the approved image a station is to flash,
// fetched from the line's store and checked against its SHA-256 before any
// unit is touched, and kept in a cache by digest so that a station whose
// database is down still flashes the approved release it fetched last.
//
// A front end asks FetchRelease for "PRODUCT" or "PRODUCT@VERSION", flashes
// the file at FetchedRelease::ImagePath (named as the engineer's file was, so
// the window's name check holds), and fills the attempt's record with
// AttemptRecord::Release = ReleaseLabel(fetched.Info) ("K15@1.23"),
// ImageName, ImageSize and ImageSha256 from Info. When FromCache is set the
// release came from the cache and StoreProblem says why the store was not
// asked; the front end says so to the operator.
#pragma once

#include <optional>
#include <string>

#include "line_store.h"
#include "outcome.h"
#include "release.h"

namespace pellor::records {

struct FetchedRelease {
    Release Info;
    std::string ImagePath;     // the checked image in the cache
    bool FromCache = false;    // the store could not be reached
    std::string StoreProblem;  // why, when FromCache
    // Refused because the store answered and approves no release of the
    // request (none, or retired): not a store out of reach.
    bool NoneApproved = false;
};

class ReleaseCache {
public:
    // folder empty: DefaultFolder().
    explicit ReleaseCache(std::string folder = {});

    // $XDG_CACHE_HOME/pellor/releases, else ~/.cache/pellor/releases; empty
    // when neither is set.
    static std::string DefaultFolder();
    const std::string& Folder() const { return Where; }

    // Keeps an approved release whose image matches its digest; path is the
    // image's file in the cache. Written whole or not at all. asLatest: a
    // request for the product's latest fetched it.
    Outcome Keep(const Release& release, const std::vector<uint8_t>& image, bool asLatest, std::string& path);
    // The release of the request kept last (a given version, or the one a
    // request for the product's latest fetched last when the request names
    // none, never a version only ever asked for by name), its image checked
    // against its digest; release is nothing when the cache holds none. An
    // entry that fails the check is dropped and refused.
    Outcome Find(const ReleaseRequest& request, std::optional<Release>& release, std::string& path);

private:
    std::string Where;
};

// The approved release of request from the store; from the cache when the
// store cannot be reached. Refused when the store holds no such approved
// release (a retired one is never taken from the cache while the store
// answers), or when the bytes do not match their digest.
Outcome FetchRelease(LineStore& store, ReleaseCache& cache, const ReleaseRequest& request,
                     FetchedRelease& fetched);

}  // namespace pellor::records
