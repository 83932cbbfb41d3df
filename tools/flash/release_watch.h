// --watch --release: the line's store asked again now and then, on a thread
// of its own, so that a release retired or newly approved during a shift
// reaches the next unit without any unit waiting for the store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "image_check.h"
#include "station_release.h"

namespace pellor::flash {

// What the store answers now, when it differs from what it answered before.
struct ReleaseAnswer {
    // The release it approves for the request now; nothing when it approves
    // none (retired, or never approved).
    std::optional<StationRelease> Release;
    std::optional<CheckedImage> Image;  // with Release, once its image passed the check
    std::string Problem;                // with Release and no Image: why the image is refused
    // The answer to Refetch, given even when the release is the same; without
    // Release, Problem says why there is none.
    bool Refetched = false;
    bool NoneApproved = false;  // the store answered that it approves none
};

class ReleaseWatch {
public:
    // current: the release the run fetched at its start. pinnedSha256: --sha256,
    // which every image must still match. wake: any thread, once Take has an answer.
    ReleaseWatch(std::string request, std::string conninfo, int productIndex,
                 std::optional<std::string> pinnedSha256, const StationRelease& current,
                 std::chrono::milliseconds period, std::function<void()> wake);
    // Calls off a fetch in progress and waits for the thread.
    ~ReleaseWatch();
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;

    // The latest answer not yet taken.
    std::optional<ReleaseAnswer> Take();
    // Any thread: the image in the cache is damaged; the release is fetched
    // again at once (the damaged bytes are written over, or with the store
    // away the entry is dropped), and Take answers whatever comes of it.
    void Refetch();

    // 30 s; PELLOR_FLASH_RELEASE_RECHECK_MS, for tests only, makes it shorter.
    static std::chrono::milliseconds Period();

private:
    void Run();
    bool Stopping();

    const std::string Request;
    const std::string ConnInfo;
    const int ProductIndex;
    const std::optional<std::string> PinnedSha256;
    const std::chrono::milliseconds Every;
    const std::function<void()> Wake;
    // The thread's own: what the store answered last ("" for none approved).
    std::string Known;

    std::mutex Guard;
    std::condition_variable StopWanted;
    bool Stop = false;
    bool RefetchWanted = false;
    std::optional<ReleaseAnswer> Latest;
    FetchCanceller Canceller;
    std::thread Thread;
};

}  // namespace pellor::flash
