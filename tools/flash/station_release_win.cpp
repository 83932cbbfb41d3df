// Windows has no records library, and so no line's store to fetch from.
#include "station_release.h"

namespace pellor::flash {

StationReleaseFetch FetchStationRelease(const std::string&, const std::string&, FetchCanceller*) {
    StationReleaseFetch fetch;
    fetch.Problem = "--release: this build has no line's store (Linux only)";
    fetch.BadUsage = true;
    return fetch;
}

StationReleasePeek PeekStationRelease(const std::string&, const std::string&, FetchCanceller*) { return {}; }

}  // namespace pellor::flash
