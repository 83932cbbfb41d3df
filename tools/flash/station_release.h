// The approved release a station flashes: fetched from the line's store,
// checked against its SHA-256 and kept in the station's cache before any
// unit is touched; from that cache when the store cannot be reached. The run
// sees only this, so that a build without records (Windows) needs no other
// change.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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
    // The store answered: it approves no release of the request (none, or
    // retired). Otherwise the store could not be asked, or its answer not kept.
    bool NoneApproved = false;
};

// Lets another thread call off a fetch in progress, as a station that stops
// must not wait for a store that does not answer; the fetch then ends as one
// whose store is out of reach.
class FetchCanceller {
public:
    void Cancel() {
        std::lock_guard lock(Guard);
        Cancelled = true;
        if (End) End();
    }
    // The fetch's own: how to end it while it runs.
    void Attach(std::function<void()> end) {
        std::lock_guard lock(Guard);
        End = std::move(end);
        if (Cancelled) End();
    }
    void Detach() {
        std::lock_guard lock(Guard);
        End = nullptr;
    }

private:
    std::mutex Guard;
    std::function<void()> End;
    bool Cancelled = false;
};

// request: "PRODUCT" or "PRODUCT@VERSION"; conninfo: the line's store.
StationReleaseFetch FetchStationRelease(const std::string& request, const std::string& conninfo,
                                        FetchCanceller* canceller = nullptr);

// Which release the store approves for request now, without its bytes, so a
// station can ask often and fetch only what changed.
struct StationReleasePeek {
    bool Answered = false;  // the store was asked and answered
    std::string Label;      // empty when it approves none
    std::string Sha256;
};
StationReleasePeek PeekStationRelease(const std::string& request, const std::string& conninfo,
                                      FetchCanceller* canceller = nullptr);

}  // namespace pellor::flash
