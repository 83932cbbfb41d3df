// The Line page's live feed: one thread LISTENs on a connection of its own
// for the stations' announcements (a key, not the row), reads each changed
// live row or station's latest attempts, and publishes them to the event
// hub. It re-reads every live row every few seconds, which also marks
// stations that fell silent, and reconnects with a backoff when the
// database goes away; browsers are then dropped so that they read the whole
// state again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "event_hub.h"
#include "view_model.h"

namespace pqxx {
class connection_base;
}

namespace pellor::line::view {

class LiveFeed {
public:
    using Say = std::function<void(const std::string&)>;

    // say: a line for the server's log; it never holds a password.
    LiveFeed(const std::string& conninfo, EventHub& hub, Say say);
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    void Start();
    // Whether the first LISTEN is in place (and the live rows read) within timeout.
    bool WaitUntilListening(std::chrono::milliseconds timeout);
    // Ends the thread; a connection attempt in progress is waited out, and a
    // read under way, which gives up after 3 s.
    void Stop();

private:
    void Run();
    void Follow(pqxx::connection_base& connection);
    void Sweep(pqxx::connection_base& connection, bool publish);
    void UpdateUnit(pqxx::connection_base& connection, const std::string& key);
    void UpdateAttempts(pqxx::connection_base& connection, const std::string& station);
    bool Pause(std::chrono::milliseconds wait);

    std::string ConnInfo;
    std::string Where;
    std::vector<std::string> Secrets;
    std::string SettingsProblem;
    EventHub& Hub;
    Say Tell;

    std::mutex StopGuard;
    std::condition_variable StopAsked;
    std::atomic<bool> Stopping{false};
    bool Listening = false;  // under StopGuard
    bool Tried = false;      // the first connection attempt has ended, under StopGuard
    std::thread Thread;

    // What the browsers were last told, on this thread only.
    std::map<std::pair<std::string, std::string>, LiveUnit> Known;
    std::map<std::string, std::deque<std::string>> AttemptsSent;  // ids, per station
};

}  // namespace pellor::line::view
