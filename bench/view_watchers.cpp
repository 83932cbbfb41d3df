/*
 * Runs the server as a child process and holds many event-stream connections open to such a
 * server, counting the live events that arrive on each. The server object learns its port from the
 * child's first output line, then keeps a thread reading the child's log until the child ends. The
 * watchers connect one by one in the constructor and leave all reading to a single poll thread.
 * That thread adds to atomic counters, so the totals can be read while it runs. Each destructor
 * first makes its thread's loop end, then joins it, and closes the descriptors last.
 */
#include "view_watchers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "program_run.h"

namespace pellor::bench {
namespace {

constexpr char LiveMarker[] = "event: live";

// The server's first line, waiting at most timeoutMs for it.
std::string FirstLine(int fd, int timeoutMs) {
    std::string line;
    char c = 0;
    // Reads a byte at a time so that nothing after the newline is taken from the pipe. A timeout,
    // an error or the end of the stream returns what has come so far, without a newline.
    while (line.empty() || line.back() != '\n') {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) break;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line += c;
    }
    return line;
}

bool WriteAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // write may take just part of the text, so sent moves on by what was accepted and the loop
        // offers the rest.
        const ssize_t wrote = ::write(fd, text.data() + sent, text.size() - sent);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

ViewServerProcess::ViewServerProcess(const std::string& linePath, const std::string& conninfo) {
    const test::SpawnedChild child =
        test::SpawnChild({linePath, "serve", conninfo, "--listen", "127.0.0.1:0"}, {});
    if (child.Pid < 0) {
        std::fprintf(stderr, "cannot start %s serve\n", linePath.c_str());
        return;
    }
    // Kept before the wait for the first line, so the destructor ends the child even if that line
    // is wrong. Port then stays 0 and Started() is false.
    Child = child.Pid;
    Log = child.Err;
    // Its standard output stays open: a closed pipe would end it at its next line.
    const std::string line = FirstLine(child.Out, 30000);
    LogReader = std::thread([this] { DrainLog(); });
    constexpr char Prefix[] = "serving http://127.0.0.1:";
    if (line.rfind(Prefix, 0) != 0) {
        std::fprintf(stderr, "pellor-line serve said: %s\n", line.c_str());
        return;
    }
    // sizeof counts the closing zero, hence the - 1: the number starts at offset 25. atoi stops at
    // the first character that is no digit, so "40123/" gives 40123.
    Port = static_cast<uint16_t>(std::atoi(line.c_str() + sizeof Prefix - 1));
}

ViewServerProcess::~ViewServerProcess() {
    // Child is -1 when the spawn failed, and kill with -1 would signal every process this one may
    // signal.
    if (Child > 0) {
        ::kill(Child, SIGTERM);
        int status = 0;
        while (::waitpid(Child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "pellor-line serve ended with status %d\n", status);
    }
    // The log's read returns 0 once the child has ended and its end of the pipe is closed, so the
    // join must follow the wait. Log is closed last because the thread reads from it.
    if (LogReader.joinable()) LogReader.join();
    if (Log >= 0) ::close(Log);
}

// One line per request, not needed here; read so that the server never
// blocks on a full pipe.
void ViewServerProcess::DrainLog() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(Log, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

double ViewServerProcess::CpuSeconds() const {
    std::ifstream file("/proc/" + std::to_string(Child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The name stands in parentheses and may itself hold spaces or a ")", so the fields are
    // counted from the last ")". The + 2 skips it and the space after it.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is the 1st field; utime and stime the 12th and 13th.
    for (int index = 1; index <= 13 && fields >> field; ++index)
        if (index >= 12) ticks += std::atof(field.c_str());
    // With 100 ticks a second, 250 ticks are 2.5 seconds.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

EventWatchers::EventWatchers(uint16_t port, int count)
    : Events(static_cast<size_t>(count)), Tails(static_cast<size_t>(count)) {
    Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nAccept-Language: "
        "en-US\r\n\r\n";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AllConnected = Stop >= 0;
    for (int i = 0; i < count && AllConnected; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            AllConnected = false;
            break;
        }
        // Stored before connecting, so the destructor closes it even when the connection fails.
        Sockets.push_back(fd);
        // Connecting and sending still block, which keeps them simple; the socket turns
        // non-blocking just before the shared thread takes over the reading.
        AllConnected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       WriteAll(fd, request) && ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    }
    if (!AllConnected) std::fprintf(stderr, "an event-stream client could not connect\n");
    // Started last, because Watch copies the list of sockets once at its beginning.
    Reader = std::thread([this] { Watch(); });
}

EventWatchers::~EventWatchers() {
    const uint64_t one = 1;
    if (Stop >= 0 && ::write(Stop, &one, sizeof one) < 0) std::perror("eventfd");
    if (Reader.joinable()) Reader.join();
    for (const int fd : Sockets) ::close(fd);
    if (Stop >= 0) ::close(Stop);
}

void EventWatchers::Watch() {
    // Slot 0 is the eventfd, so the client in slot i has its counter and tail at i - 1.
    std::vector<pollfd> waiting{{Stop, POLLIN, 0}};
    for (const int fd : Sockets) waiting.push_back({fd, POLLIN, 0});
    char buffer[16384];
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waiting[0].revents != 0) return;
        for (size_t i = 1; i < waiting.size(); ++i) {
            if (waiting[i].revents == 0) continue;
            const ssize_t got = ::read(waiting[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                waiting[i].fd = -1;  // the server closed it: poll skips it from now on
                continue;
            }
            std::string& tail = Tails[i - 1];
            tail.append(buffer, static_cast<size_t>(got));
            uint64_t found = 0;
            for (size_t at = tail.find(LiveMarker); at != std::string::npos;
                 at = tail.find(LiveMarker, at + 1))
                ++found;
            Events[i - 1] += found;
            // sizeof is 12 with the closing zero, so 10 characters are kept, one fewer than the
            // marker has. "event: li" followed by "ve" in the next read is therefore found, while
            // a whole marker cannot stay behind and be counted twice.
            const size_t keep = sizeof LiveMarker - 2;
            tail.erase(0, tail.size() > keep ? tail.size() - keep : 0);
        }
    }
}

uint64_t EventWatchers::FewestEvents() const {
    // Starting at the largest value lets the first counter replace it. A client that never
    // connected still has its counter, so the result is then 0.
    uint64_t fewest = Events.empty() ? 0 : UINT64_MAX;
    for (const auto& events : Events) fewest = std::min<uint64_t>(fewest, events);
    return fewest;
}

uint64_t EventWatchers::TotalEvents() const {
    uint64_t total = 0;
    for (const auto& events : Events) total += events;
    return total;
}

}  // namespace pellor::bench
