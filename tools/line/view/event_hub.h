// The event stream's fan-out: one publisher (the live feed) hands each event
// to every watching browser's own bounded queue, so a slow browser never
// holds the others or the feed. A browser whose queue overflows is dropped:
// it reconnects and reads the whole state again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellor::line::view {

class EventHub;

class Watcher {
public:
    enum class Next {
        Events,  // text holds one or more events
        Idle,    // nothing within the wait
        Ended,   // dropped, or the server stops
    };
    // Waits up to wait for events and takes all that are queued.
    Next Take(std::chrono::milliseconds wait, std::string& text);

private:
    friend class EventHub;
    std::mutex Guard;
    std::condition_variable Arrived;
    std::deque<std::string> Queue;
    bool Ended = false;
};

class EventHub {
public:
    EventHub(size_t queueLimit, size_t watcherLimit) : QueueLimit(queueLimit), WatcherLimit(watcherLimit) {}

    // Nothing when as many browsers watch as allowed, or once closed.
    std::shared_ptr<Watcher> Watch();
    void Forget(const std::shared_ptr<Watcher>& watcher);
    void Publish(const std::string& event);
    // Ends every stream: the browsers reconnect and read the state afresh.
    void DropAll();
    // Ends every stream and refuses new ones.
    void Close();
    size_t Watching();

private:
    static void End(Watcher& watcher);

    const size_t QueueLimit;
    const size_t WatcherLimit;
    std::mutex Guard;
    std::vector<std::shared_ptr<Watcher>> Watchers;
    bool Closed = false;
};

}  // namespace pellor::line::view
