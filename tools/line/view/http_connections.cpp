/*
 * Moves each connection between one receiving thread, which polls all waiting sockets, and a pool
 * of workers that answer requests. Admit registers a socket, Receive reads ahead until the headers
 * are whole, and HandOver passes the connection to a worker's Serve, which answers and gives it
 * back through WaitForNext or drops it. Guard protects the tables and the handing over; while
 * Serving is set, the worker alone uses the read-ahead buffer and the deadline. Stop raises a flag
 * and an eventfd that ends every wait, and Join then ends the threads before closing what is left.
 */
#include "http_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace pellor::line::view {
namespace {

using Clock = std::chrono::steady_clock;

// Request line and headers beyond this go to the library whole, which
// refuses them (its own limit per line is 8 KiB).
constexpr size_t HeadLimit = 32 * 1024;
constexpr std::string_view HeadEnd = "\r\n\r\n";

// Content-Length counts the body's 36 bytes, the final newline included, and has to change with
// the text.
constexpr std::string_view TimedOut =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 36\r\n\r\nThe request did not arrive in time.\n";

// Numeric flags keep getnameinfo from asking a name server, which could hold up the caller. On
// failure host and port stay untouched.
bool NumericAddress(const sockaddr_storage& address, socklen_t length, std::string& host, int& port) {
    char name[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, name, sizeof name, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    host = name;
    port = std::atoi(service);
    return true;
}

}  // namespace

struct HttpConnections::Connection {
    int Socket = -1;
    std::string Address;
    int Port = 0;
    uint64_t Order = 0;  // admitted as the Order-th: the oldest goes first
    // Read ahead of the library; what it has taken is dropped between requests.
    std::string Received;
    // Index into Received: the bytes before it have gone to the library, those from it on are
    // still unread.
    size_t Taken = 0;
    // Some of a request has come: Deadline is for the whole of it.
    bool Arriving = false;
    Clock::time_point Deadline;
    bool Serving = false;  // a worker holds it, and it is not in the poller
    size_t Served = 0;

    // Also true once more than HeadLimit bytes are unread without an end of headers, so that an
    // endless head goes to a worker instead of growing the buffer. A body is not waited for here:
    // the worker reads it from the socket under the same deadline.
    bool HasWholeHead() const {
        return Received.find(HeadEnd, Taken) != std::string::npos || Received.size() - Taken > HeadLimit;
    }
};

namespace {

// A connection as the library reads and writes it: from what was read
// ahead, then from the socket within the request's deadline; every wait
// ends when the server stops.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(HttpConnections::Connection& connection, int stopSignal,
                     std::chrono::milliseconds writeStall)
        : Held(connection), StopSignal(stopSignal), WriteStall(writeStall) {}

    bool is_readable() const override {
        return Held.Taken < Held.Received.size() || WaitFor(POLLIN, Held.Deadline);
    }
    bool is_writable() const override { return WaitFor(POLLOUT, Clock::now() + WriteStall); }

    // Gives out the read-ahead bytes first and may return fewer than size; the socket is touched
    // only when none are left. Returns 0 when the other end has closed, -1 on timeout, stop or
    // error.
    ssize_t read(char* into, size_t size) override {
        if (Held.Taken < Held.Received.size()) {
            const size_t count = std::min(size, Held.Received.size() - Held.Taken);
            std::copy_n(Held.Received.data() + Held.Taken, count, into);
            Held.Taken += count;
            return static_cast<ssize_t>(count);
        }
        while (WaitFor(POLLIN, Held.Deadline)) {
            const ssize_t got = recv(Held.Socket, into, size, MSG_DONTWAIT);
            if (got >= 0 || (errno != EAGAIN && errno != EINTR)) return got;
        }
        return -1;
    }
    ssize_t write(const char* from, size_t size) override {
        // The time runs anew for each call, and a partial send returns at once. A slow reader that
        // keeps taking something is therefore served on, and only a full stall of WriteStall ends
        // the write.
        const Clock::time_point deadline = Clock::now() + WriteStall;
        while (WaitFor(POLLOUT, deadline)) {
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE, which by default ends the process.
            const ssize_t sent = send(Held.Socket, from, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) return sent;
        }
        return -1;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = Held.Address;
        port = Held.Port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(Held.Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            !NumericAddress(address, length, ip, port)) {
            ip.clear();
            port = 0;
        }
    }
    socket_t socket() const override { return Held.Socket; }

private:
    // Whether the socket is ready for events before deadline and before the stop.
    bool WaitFor(short events, Clock::time_point deadline) const {
        for (;;) {
            // Rounded up, so that a remaining 0.4 ms still waits 1 ms and only a deadline really
            // reached gives 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd waits[2] = {{Held.Socket, events, 0}, {StopSignal, POLLIN, 0}};
            // A longer wait is cut to a minute, which fits poll's int, and the loop then goes on
            // with what is left.
            const int ready = poll(waits, 2, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            // Looked at before the socket, so that a stop wins even while the client keeps
            // sending.
            if (waits[1].revents != 0) return false;
            if (waits[0].revents & events) return true;
            // Hung up or failed: a read finds the end, a write has nowhere to go.
            if (waits[0].revents != 0) return events == POLLIN;
        }
    }

    HttpConnections::Connection& Held;
    int StopSignal;
    std::chrono::milliseconds WriteStall;
};

}  // namespace

HttpConnections::HttpConnections(const ConnectionLimits& limits, ServeRequest serve)
    : Limits(limits),
      ServeOne(std::move(serve)),
      Poller(epoll_create1(EPOLL_CLOEXEC)),
      StopSignal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      WakeSignal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      Workers(std::make_unique<httplib::ThreadPool>(limits.Workers)) {
    // The poller reports a descriptor as long as it is readable. Nothing reads StopSignal, so one
    // write to it ends every present and later wait, in Receive and in the streams alike.
    for (const int signal : {StopSignal, WakeSignal}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = signal;
        epoll_ctl(Poller, EPOLL_CTL_ADD, signal, &event);
    }
    // Started last: the thread uses the poller, the signals and the workers at once.
    Receiver = std::thread([this] { Receive(); });
}

// The descriptors are closed only after Join, since the receiver and the workers wait on them
// until they end.
HttpConnections::~HttpConnections() {
    Stop();
    Join();
    close(Poller);
    close(StopSignal);
    close(WakeSignal);
}

void HttpConnections::Admit(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    auto connection = std::make_shared<Connection>();
    connection->Socket = socket;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        !NumericAddress(peer, length, connection->Address, connection->Port) ||
        fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
        close(socket);
        return;
    }
    const std::lock_guard<std::mutex> lock(Guard);
    // The address's own limit comes first: dropping one of its connections also frees a place in
    // the total. Indexing the map creates a zero entry for a new address, which the refusal below
    // removes again.
    if (Stopping ||
        (OpenByAddress[connection->Address] >= Limits.PerAddress &&
         !EvictOldestWaiting(&connection->Address)) ||
        (Open.size() >= Limits.Total && !EvictOldestWaiting(nullptr))) {
        // Every one of them is being answered: this one waits for none.
        if (OpenByAddress[connection->Address] == 0) OpenByAddress.erase(connection->Address);
        shutdown(socket, SHUT_RDWR);
        close(socket);
        return;
    }
    connection->Order = ++Admitted;
    connection->Deadline = Clock::now() + Limits.IdleWait;
    // Entered before the poller learns of the socket, because Receive looks up whatever the poller
    // reports in Open.
    Open[socket] = connection;
    ++OpenByAddress[connection->Address];
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = socket;
    epoll_ctl(Poller, EPOLL_CTL_ADD, socket, &event);
    const uint64_t one = 1;
    // Receive may be sleeping without a timeout or towards a later deadline; waking it makes it
    // count this connection's deadline in.
    [[maybe_unused]] const ssize_t woken = write(WakeSignal, &one, sizeof one);
}

void HttpConnections::Stop() {
    // The flag is set before the signal is written, so a thread woken by the signal already sees
    // it. Later calls write nothing.
    if (Stopping.exchange(true)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = write(StopSignal, &one, sizeof one);
}

void HttpConnections::Join() {
    // The destructor joins too, so a second call has to do nothing.
    std::call_once(Joined, [this] {
        // The receiver goes first: it alone queues work, so nothing is enqueued once the pool
        // shuts down. Guard is taken only after that, because the ending workers need it for their
        // own Drop.
        if (Receiver.joinable()) Receiver.join();
        // Queued connections find Stopping and close; busy ones end their waits.
        Workers->shutdown();
        const std::lock_guard<std::mutex> lock(Guard);
        while (!Open.empty()) Drop(Open.begin()->second);
    });
}

void HttpConnections::Receive() {
    epoll_event events[64];
    while (!Stopping) {
        const int ready = epoll_wait(Poller, events, 64, MillisecondsToNextDeadline());
        if (ready < 0 && errno != EINTR) break;
        for (int at = 0; at < ready; ++at) {
            const int socket = events[at].data.fd;
            if (socket == StopSignal) return;
            if (socket == WakeSignal) {
                uint64_t count = 0;
                // Reading sets the counter back to 0; left unread, it would make every following
                // epoll_wait return at once.
                [[maybe_unused]] const ssize_t read = ::read(WakeSignal, &count, sizeof count);
                continue;
            }
            std::shared_ptr<Connection> connection;
            {
                const std::lock_guard<std::mutex> lock(Guard);
                const auto found = Open.find(socket);
                // An earlier event of this batch or an Admit on another thread may have dropped
                // the connection. If its number already belongs to a new one, ReadFrom merely
                // finds nothing to read there.
                if (found == Open.end() || found->second->Serving) continue;
                connection = found->second;
            }
            ReadFrom(connection);
        }
        // After the reads, so that a connection whose first bytes came just at the idle deadline
        // has already moved to its arrival deadline.
        ExpireLate();
    }
}

void HttpConnections::ReadFrom(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard<std::mutex> lock(Guard);
    if (connection->Socket < 0 || connection->Serving) return;  // dropped or handed over meanwhile
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(connection->Socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Drop(connection);
        if (got < 0) break;
        // Only the first bytes set the deadline. A client sending one byte a second is cut off
        // after RequestArrival however steadily it sends.
        if (!connection->Arriving) {
            connection->Arriving = true;
            connection->Deadline = Clock::now() + Limits.RequestArrival;
        }
        connection->Received.append(buffer, static_cast<size_t>(got));
        if (connection->HasWholeHead()) return HandOver(connection);
    }
}

void HttpConnections::HandOver(const std::shared_ptr<Connection>& connection) {
    // Unread body bytes would otherwise keep waking the receiver while the worker reads them.
    epoll_ctl(Poller, EPOLL_CTL_DEL, connection->Socket, nullptr);
    // From here eviction and expiry pass the connection over, and the copy of the pointer in the
    // task keeps it alive until the worker is done.
    connection->Serving = true;
    Workers->enqueue([this, connection] { Serve(connection); });
}

void HttpConnections::Serve(const std::shared_ptr<Connection>& connection) {
    while (!Stopping) {
        ConnectionStream stream(*connection, StopSignal, Limits.WriteStall);
        bool closed = false;
        // With a limit of 100, the hundredth request is announced as the last, and the connection
        // closes after it whatever the answer.
        const bool last = ++connection->Served >= Limits.RequestsPerConnection;
        if (!ServeOne(stream, last, closed) || closed || last) break;
        // What remains belongs to the next request, sent early. Its arrival time starts now, since
        // it may have lain here during the whole answer.
        connection->Received.erase(0, connection->Taken);
        connection->Taken = 0;
        connection->Arriving = !connection->Received.empty();
        if (connection->Arriving) connection->Deadline = Clock::now() + Limits.RequestArrival;
        if (connection->HasWholeHead()) continue;  // sent before the answer came
        return WaitForNext(connection);
    }
    const std::lock_guard<std::mutex> lock(Guard);
    Drop(connection);
}

void HttpConnections::WaitForNext(const std::shared_ptr<Connection>& connection) {
    const std::lock_guard<std::mutex> lock(Guard);
    if (Stopping) return Drop(connection);
    // A request partly here keeps the arrival deadline that Serve gave it.
    if (!connection->Arriving) connection->Deadline = Clock::now() + Limits.IdleWait;
    connection->Serving = false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->Socket;
    // Bytes that reached the socket during the answer are reported right after this, although
    // nothing new arrives.
    epoll_ctl(Poller, EPOLL_CTL_ADD, connection->Socket, &event);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = write(WakeSignal, &one, sizeof one);
}

// A null address looks at all connections. Age is the order of admission, not the last activity,
// and false means that every candidate is with a worker.
bool HttpConnections::EvictOldestWaiting(const std::string* address) {
    std::shared_ptr<Connection> oldest;
    for (const auto& [socket, connection] : Open) {
        if (connection->Serving || (address && connection->Address != *address)) continue;
        if (!oldest || connection->Order < oldest->Order) oldest = connection;
    }
    if (!oldest) return false;
    Drop(oldest);
    return true;
}

// Repeated calls do nothing, as Socket is -1 after the first. The last words get one send that
// does not wait, so a full socket buffer loses them but does not hold up Guard.
void HttpConnections::Drop(const std::shared_ptr<Connection>& given, std::string_view lastWords) {
    // The caller's pointer may be the one in Open, which the erase below ends.
    const std::shared_ptr<Connection> connection = given;
    if (connection->Socket < 0) return;
    if (!lastWords.empty()) {
        [[maybe_unused]] const ssize_t sent =
            send(connection->Socket, lastWords.data(), lastWords.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    Open.erase(connection->Socket);
    const auto counted = OpenByAddress.find(connection->Address);
    // Entries that reach 0 are removed, or the map would grow with every address ever seen.
    if (counted != OpenByAddress.end() && --counted->second == 0) OpenByAddress.erase(counted);
    // Closing takes it out of the poller too.
    shutdown(connection->Socket, SHUT_RDWR);
    close(connection->Socket);
    connection->Socket = -1;
}

void HttpConnections::ExpireLate() {
    const std::lock_guard<std::mutex> lock(Guard);
    const Clock::time_point now = Clock::now();
    // Collected first, because Drop erases from Open and would break the loop over it.
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& [socket, connection] : Open)
        if (!connection->Serving && connection->Deadline <= now) late.push_back(connection);
    // Only a request that had begun gets the 408; an idle connection is closed without a word.
    for (const auto& connection : late)
        Drop(connection, connection->Arriving ? TimedOut : std::string_view());
}

int HttpConnections::MillisecondsToNextDeadline() {
    const std::lock_guard<std::mutex> lock(Guard);
    std::optional<Clock::time_point> next;
    for (const auto& [socket, connection] : Open)
        if (!connection->Serving && (!next || connection->Deadline < *next)) next = connection->Deadline;
    // No connection waits, so epoll_wait sleeps until an event; this is why new and returning
    // connections write WakeSignal.
    if (!next) return -1;
    // Rounded up: with 0.3 ms left, rounding down would give 0 and spin until the deadline. One
    // already past is clamped to 0 and expires in the next round.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

}  // namespace pellor::line::view
