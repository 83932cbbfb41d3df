// A session of the test's own that LISTENs on the live rows' channel, as the
// line's view does, and keeps every key it hears with when it heard it.
#pragma once

#include <pqxx/pqxx>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellor::test {

class LiveListener {
public:
    using Clock = std::chrono::steady_clock;
    struct Heard {
        std::string Key;  // "station\tport"
        Clock::time_point At;
    };

    // Returns once the session listens (or could not).
    explicit LiveListener(std::string conninfo, std::string channel = "pellor_live")
        : Worker([this, conninfo = std::move(conninfo), channel = std::move(channel)] {
              Listen(conninfo, channel);
          }) {
        std::unique_lock lock(Guard);
        Changed.wait(lock, [this] { return Ready; });
    }
    ~LiveListener() {
        Ending = true;
        Worker.join();
    }
    LiveListener(const LiveListener&) = delete;
    LiveListener& operator=(const LiveListener&) = delete;

    // Empty once listening, else why not.
    std::string Problem() const {
        std::lock_guard lock(Guard);
        return Failure;
    }
    std::vector<Heard> HeardFor(const std::string& key) const {
        std::lock_guard lock(Guard);
        std::vector<Heard> found;
        for (const Heard& heard : All)
            if (heard.Key == key) found.push_back(heard);
        return found;
    }
    // Waits until count keys of that value have been heard.
    bool WaitFor(const std::string& key, size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(Guard);
        return Changed.wait_for(lock, timeout, [&] {
            size_t seen = 0;
            for (const Heard& heard : All) seen += heard.Key == key ? 1 : 0;
            return seen >= count;
        });
    }

private:
    class Receiver final : public pqxx::notification_receiver {
    public:
        Receiver(pqxx::connection_base& connection, const std::string& channel, LiveListener& owner)
            : pqxx::notification_receiver(connection, channel), Owner(owner) {}
        void operator()(const std::string& payload, int) override {
            {
                std::lock_guard lock(Owner.Guard);
                Owner.All.push_back({payload, Clock::now()});
            }
            Owner.Changed.notify_all();
        }

    private:
        LiveListener& Owner;
    };

    void Listen(const std::string& conninfo, const std::string& channel) {
        try {
            pqxx::connection connection(conninfo);
            Receiver receiver(connection, channel, *this);
            Told({});
            while (!Ending) connection.await_notification(0, 50'000);
        } catch (const std::exception& error) {
            Told(error.what());
        }
    }
    void Told(const std::string& failure) {
        {
            std::lock_guard lock(Guard);
            if (Ready) return;
            Failure = failure;
            Ready = true;
        }
        Changed.notify_all();
    }

    mutable std::mutex Guard;
    std::condition_variable Changed;
    bool Ready = false;
    std::string Failure;
    std::vector<Heard> All;
    std::atomic<bool> Ending{false};
    std::thread Worker;  // last: it starts once everything above is made
};

}  // namespace pellor::test
