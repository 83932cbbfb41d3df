/*
 * Fans each published event out to the queues of the current watchers and lets each reader wait on
 * its own. Publish appends a copy to every queue and wakes that reader, whose Take joins all that
 * has queued into one text. End closes a stream, and its flag stays set for good. Where both locks
 * are held, the hub's is taken first and the watcher's second; Take needs only the watcher's, so a
 * waiting reader does not block Publish.
 */
#include "event_hub.h"

#include <algorithm>

namespace pellor::line::view {

Watcher::Next Watcher::Take(std::chrono::milliseconds wait, std::string& text) {
    text.clear();
    std::unique_lock<std::mutex> lock(Guard);
    Arrived.wait_for(lock, wait, [this] { return Ended || !Queue.empty(); });
    if (Ended) return Next::Ended;
    if (Queue.empty()) return Next::Idle;
    for (const std::string& event : Queue) text += event;
    Queue.clear();
    return Next::Events;
}

void EventHub::End(Watcher& watcher) {
    {
        const std::lock_guard<std::mutex> lock(watcher.Guard);
        watcher.Ended = true;
        watcher.Queue.clear();
    }
    watcher.Arrived.notify_all();
}

std::shared_ptr<Watcher> EventHub::Watch() {
    const std::lock_guard<std::mutex> lock(Guard);
    if (Closed || Watchers.size() >= WatcherLimit) return nullptr;
    Watchers.push_back(std::make_shared<Watcher>());
    return Watchers.back();
}

void EventHub::Forget(const std::shared_ptr<Watcher>& watcher) {
    const std::lock_guard<std::mutex> lock(Guard);
    Watchers.erase(std::remove(Watchers.begin(), Watchers.end(), watcher), Watchers.end());
}

void EventHub::Publish(const std::string& event) {
    const std::lock_guard<std::mutex> lock(Guard);
    for (auto watcher = Watchers.begin(); watcher != Watchers.end();) {
        // Noted here and acted on after the inner lock is released: End takes the same mutex,
        // which a thread must not lock twice.
        bool overflowed = false;
        {
            const std::lock_guard<std::mutex> queueLock((*watcher)->Guard);
            // With a limit of 2, a third event that finds two still untaken ends the stream, and
            // the queued two are discarded with it.
            if ((*watcher)->Queue.size() >= QueueLimit)
                overflowed = true;
            else
                (*watcher)->Queue.push_back(event);
        }
        if (overflowed) {
            End(**watcher);
            watcher = Watchers.erase(watcher);
            continue;
        }
        (*watcher)->Arrived.notify_one();
        ++watcher;
    }
}

void EventHub::DropAll() {
    const std::lock_guard<std::mutex> lock(Guard);
    for (const auto& watcher : Watchers) End(*watcher);
    Watchers.clear();
}

void EventHub::Close() {
    const std::lock_guard<std::mutex> lock(Guard);
    Closed = true;
    for (const auto& watcher : Watchers) End(*watcher);
    Watchers.clear();
}

size_t EventHub::Watching() {
    const std::lock_guard<std::mutex> lock(Guard);
    return Watchers.size();
}

}  // namespace pellor::line::view
