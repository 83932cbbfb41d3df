// The web view's connections from accept to close. A connection holds no
// thread until its request has arrived whole, within a bound of time; an
// address holds a bounded number of connections; a stop ends every read and
// write at once. Whatever clients do, they keep neither the pages from
// others nor the server from stopping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Stream;
class ThreadPool;
}  // namespace httplib

namespace pellor::line::view {

struct ConnectionLimits {
    // From a request's first byte to the end of its headers and body: a
    // browser sends a request at once, a client that trickles it is cut off.
    std::chrono::milliseconds RequestArrival{5000};
    // An open connection waiting for its next request.
    std::chrono::milliseconds IdleWait{5000};
    // A response the other end takes nothing of.
    std::chrono::milliseconds WriteStall{5000};
    // Connections one address holds; another closes its oldest one still
    // waiting for a request, so that a browser behind the same address is
    // served while others linger.
    size_t PerAddress = 64;
    // Connections in all, for the same reason, within the usual 1024 descriptors.
    size_t Total = 512;
    // Requests served at once: each browser watching the event stream holds one.
    size_t Workers = 108;
    size_t RequestsPerConnection = 100;
};

class HttpConnections {
public:
    // Reads one request from the stream and answers it; false ends the
    // connection, as does closed.
    using ServeRequest = std::function<bool(httplib::Stream& stream, bool lastOnConnection, bool& closed)>;

    HttpConnections(const ConnectionLimits& limits, ServeRequest serve);
    // Stops and joins.
    ~HttpConnections();
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    // Takes an accepted socket and owns it from then on.
    void Admit(int socket);
    // Any thread, any time: every connection's reads and writes end now,
    // and every connection admitted later is closed.
    void Stop();
    // After Stop: waits for the threads and closes what is left.
    void Join();

    struct Connection;

private:
    void Receive();
    void ReadFrom(const std::shared_ptr<Connection>& connection);
    void Serve(const std::shared_ptr<Connection>& connection);
    void HandOver(const std::shared_ptr<Connection>& connection);
    void WaitForNext(const std::shared_ptr<Connection>& connection);
    // With Guard held.
    bool EvictOldestWaiting(const std::string* address);
    void Drop(const std::shared_ptr<Connection>& connection, std::string_view lastWords = {});
    void ExpireLate();
    int MillisecondsToNextDeadline();

    const ConnectionLimits Limits;
    ServeRequest ServeOne;
    int Poller = -1;      // epoll: connections waiting for a request
    int StopSignal = -1;  // eventfd, set once by Stop: wakes every wait
    int WakeSignal = -1;  // eventfd: a connection came back to wait
    std::atomic<bool> Stopping{false};
    std::mutex Guard;
    std::map<int, std::shared_ptr<Connection>> Open;  // by socket
    std::map<std::string, size_t> OpenByAddress;
    uint64_t Admitted = 0;
    std::unique_ptr<httplib::ThreadPool> Workers;
    std::thread Receiver;
    std::once_flag Joined;
};

}  // namespace pellor::line::view
