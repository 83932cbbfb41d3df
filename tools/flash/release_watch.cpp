/*
 * Keeps asking the store which release is approved, on one background thread, and hands each
 * change to the run. Run sleeps up to a period, peeks, and fetches and checks the image only when
 * the peek differs from Known or Refetch was called. It then leaves the answer in Latest and calls
 * Wake, after which Take moves it out. Guard covers Stop, RefetchWanted and Latest, while Known
 * belongs to the thread once it runs.
 */
#include "release_watch.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pellor::flash {
namespace {

// The same release: the same label and the same bytes.
std::string KeyOf(const std::string& label, const std::string& sha256) { return label + '\n' + sha256; }
std::string KeyOf(const StationRelease& release) { return KeyOf(release.Label, release.Sha256); }

}  // namespace

ReleaseWatch::ReleaseWatch(std::string request, std::string conninfo, int productIndex,
                           std::optional<std::string> pinnedSha256, const StationRelease& current,
                           std::chrono::milliseconds period, std::function<void()> wake)
    : Request(std::move(request)),
      ConnInfo(std::move(conninfo)),
      ProductIndex(productIndex),
      PinnedSha256(std::move(pinnedSha256)),
      Every(period),
      Wake(std::move(wake)),
      Known(KeyOf(current)) {
    // Started in the body, when every member Run touches has been constructed.
    Thread = std::thread([this] { Run(); });
}

ReleaseWatch::~ReleaseWatch() {
    {
        std::lock_guard lock(Guard);
        Stop = true;
    }
    StopWanted.notify_all();
    Canceller.Cancel();
    // Joined before any member is destroyed, since Run uses them until it returns.
    Thread.join();
}

std::chrono::milliseconds ReleaseWatch::Period() {
    const char* text = std::getenv("PELLOR_FLASH_RELEASE_RECHECK_MS");
    int value = 0;
    if (text != nullptr) {
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, value);
        // The whole text must be a positive int: "500" gives 500 ms, while "500ms", "0" or an
        // overflowing number falls back to 30 s.
        if (error == std::errc() && stop == end && value > 0) return std::chrono::milliseconds(value);
    }
    return std::chrono::seconds(30);
}

std::optional<ReleaseAnswer> ReleaseWatch::Take() {
    std::lock_guard lock(Guard);
    std::optional<ReleaseAnswer> answer = std::move(Latest);
    // A moved-from optional still holds a value, so without the reset the next Take would return a
    // hollow answer.
    Latest.reset();
    return answer;
}

void ReleaseWatch::Refetch() {
    {
        std::lock_guard lock(Guard);
        RefetchWanted = true;
    }
    StopWanted.notify_all();
}

bool ReleaseWatch::Stopping() {
    std::lock_guard lock(Guard);
    return Stop;
}

void ReleaseWatch::Run() {
    for (;;) {
        bool refetch = false;
        {
            std::unique_lock lock(Guard);
            StopWanted.wait_for(lock, Every, [this] { return Stop || RefetchWanted; });
            if (Stop) return;
            // Cleared under the same lock as the wait, so a Refetch that arrives during the fetch
            // below sets it anew and the next wait ends at once.
            refetch = std::exchange(RefetchWanted, false);
        }
        if (!refetch) {
            // Asked without the bytes first: most answers are the same release.
            const StationReleasePeek peek = PeekStationRelease(Request, ConnInfo, &Canceller);
            if (Stopping()) return;
            if (!peek.Answered) continue;
            if (peek.Label.empty() ? Known.empty() : KeyOf(peek.Label, peek.Sha256) == Known) continue;
        }
        const StationReleaseFetch fetch = FetchStationRelease(Request, ConnInfo, &Canceller);
        if (Stopping()) return;
        ReleaseAnswer answer;
        answer.Refetched = refetch;
        answer.NoneApproved = fetch.NoneApproved;
        std::string key;
        if (refetch && (!fetch.Release || fetch.Release->FromCache) && !fetch.NoneApproved) {
            // Nothing whole to go on with: the run is told why.
            answer.Problem = fetch.Release ? fetch.Release->StoreProblem : fetch.Problem;
            {
                std::lock_guard lock(Guard);
                Latest = std::move(answer);
            }
            Wake();
            continue;
        }
        if (fetch.Release) {
            // A store out of reach changes nothing: the station goes on with
            // what it has, and asks again next time.
            if (fetch.Release->FromCache) continue;
            key = KeyOf(*fetch.Release);
            // The fetch can still bring the known release if the store changed back after the
            // peek; only a refetch needs an answer then.
            if (key == Known && !refetch) continue;
            // Read and hashed here, not on the main thread that starts units.
            ImageCheck check = CheckImage(fetch.Release->ImagePath, ProductIndex,
                                          PinnedSha256 ? PinnedSha256 : fetch.Release->Sha256,
                                          [this](uint64_t, uint64_t) { return !Stopping(); });
            if (check.Interrupted) return;
            answer.Release = fetch.Release;
            answer.Image = std::move(check.Image);
            answer.Problem = check.Error;
        } else if (!fetch.NoneApproved || Known.empty()) {
            // Not asked (or not kept), or still none approved.
            continue;
        }
        // Set even when the image was refused, so a bad image is reported once and not every
        // period. With none approved, key is still empty.
        Known = key;
        {
            std::lock_guard lock(Guard);
            // Replaces an answer not yet taken: the run sees only the newest.
            Latest = std::move(answer);
        }
        Wake();
    }
}

}  // namespace pellor::flash
