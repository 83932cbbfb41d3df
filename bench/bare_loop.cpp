/*
 * Times stop-and-wait exchanges on a raw terminal: each round writes one command frame, then waits
 * until the whole reply is in, and the clock covers the rounds after the warm-up.
 */
#include "bare_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "reply_frame.h"
#include "system_error_text.h"

namespace pellor::bench {
namespace {

constexpr int WarmUp = 50;
// Allowed for each piece of a reply, as ReadReply polls anew before every read.
constexpr int ReplyWaitMs = 10000;

bool ReadReply(int fd, uint8_t* reply) {
    size_t got = 0;
    while (got < ReplyFrameSize) {
        pollfd in = {fd, POLLIN, 0};
        if (poll(&in, 1, ReplyWaitMs) <= 0) return false;
        // A read may return part of the reply: after 10 of the 24 bytes, the next one asks for 14
        // and stores them at offset 10.
        const ssize_t n = read(fd, reply + got, ReplyFrameSize - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<double> RunBareLoop(const std::string& path, const CommandFrame& frame, int count) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), ErrnoText(errno).c_str());
        return std::nullopt;
    }
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode keeps the terminal from echoing or translating the binary bytes.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    uint8_t reply[ReplyFrameSize];
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    for (int i = 0; i < WarmUp + count; ++i) {
        // With count 1000 the loop runs 1050 rounds, and the clock starts at round 50.
        if (i == WarmUp) start = Clock::now();
        if (write(fd, frame.Data(), CommandFrame::Size) != ssize_t(CommandFrame::Size) ||
            !ReadReply(fd, reply)) {
            std::fprintf(stderr, "bare exchange %d failed\n", i);
            close(fd);
            return std::nullopt;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return seconds;
}

}  // namespace pellor::bench
