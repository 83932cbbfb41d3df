// pellor-line serve as a child process with many event-stream clients
// watching it, for flash_bench's view run: the server's address and CPU,
// and how many events each client read.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace pellor::bench {

class ViewServerProcess {
public:
    // pellor-line serve CONNINFO on a free loopback port; Started() once it
    // has said where it listens.
    ViewServerProcess(const std::string& linePath, const std::string& conninfo);
    // SIGTERM, and the wait for its end.
    ~ViewServerProcess();
    ViewServerProcess(const ViewServerProcess&) = delete;
    ViewServerProcess& operator=(const ViewServerProcess&) = delete;

    bool Started() const { return Port != 0; }
    uint16_t ListeningPort() const { return Port; }
    // User and system time it has used so far.
    double CpuSeconds() const;

private:
    void DrainLog();

    pid_t Child = -1;
    int Log = -1;
    uint16_t Port = 0;
    std::thread LogReader;
};

// Clients of GET /events on one thread, reading everything as it comes.
class EventWatchers {
public:
    EventWatchers(uint16_t port, int count);
    ~EventWatchers();
    EventWatchers(const EventWatchers&) = delete;
    EventWatchers& operator=(const EventWatchers&) = delete;

    // Every client connected and sent its request.
    bool Connected() const { return AllConnected; }
    // Live events each client has read so far: the fewest, and all.
    uint64_t FewestEvents() const;
    uint64_t TotalEvents() const;

private:
    void Watch();

    std::vector<int> Sockets;
    std::vector<std::atomic<uint64_t>> Events;
    std::vector<std::string> Tails;  // a marker may be split between reads
    bool AllConnected = false;
    int Stop = -1;  // an eventfd
    std::thread Reader;
};

}  // namespace pellor::bench
