// The approved release a station flashes: fetched from the line's store,
// checked against its SHA-256 and kept in the station's cache before any
// unit is touched; from that cache when the store cannot be reached. The run
// sees only this, so that a build without records (Windows) needs no other
// change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellor::flash {

struct StationRelease {
    std::string Label;      // "K15@1.23", as the attempt's record names it
    std::string Product;    // the product list's text
    uint32_t Version = 0;   // as the unit must report it afterwards
    std::string ImagePath;  // the checked image in the cache
    std::string Sha256;
    bool FromCache = false;    // the store could not be reached
    std::string StoreProblem;  // why, when FromCache
};

struct StationReleaseFetch {
    std::optional<StationRelease> Release;
    std::string Problem;    // why there is none
    bool BadUsage = false;  // the problem is the command line's
};

// request: "PRODUCT" or "PRODUCT@VERSION"; conninfo: the line's store.
StationReleaseFetch FetchStationRelease(const std::string& request, const std::string& conninfo);

}  // namespace pellor::flash
