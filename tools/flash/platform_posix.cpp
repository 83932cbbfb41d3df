// pellor-flash on POSIX: isatty, a self-pipe for the stop signals, the
// thread-safe time conversions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform.h"

namespace pellor::flash {
namespace {

// The write end of the self-pipe, for the handler; -1 while nobody watches.
std::atomic<int> SignalPipeWrite{-1};

void OnStopSignal(int signal) {
    const int saved = errno;
    const int fd = SignalPipeWrite.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
    }
    errno = saved;
}

constexpr unsigned char EndWatch = 0;  // no signal has number 0

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::optional<int> TerminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return static_cast<int>(size.ws_col);
}

struct StopSignals::Watch {
    int Pipe[2] = {-1, -1};
    struct sigaction OldInt {};
    struct sigaction OldTerm {};
    struct sigaction OldPipe {};
    std::thread Thread;
};

StopSignals::StopSignals(std::function<void(int signal)> onStop) : Active(std::make_unique<Watch>()) {
    Watch& watch = *Active;
    if (pipe2(watch.Pipe, O_CLOEXEC) != 0) return;
    SignalPipeWrite.store(watch.Pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &watch.OldInt);
    sigaction(SIGTERM, &action, &watch.OldTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &watch.OldPipe);
    watch.Thread = std::thread([readEnd = watch.Pipe[0], onStop = std::move(onStop)] {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t got = read(readEnd, &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == EndWatch) return;
            onStop(byte);
        }
    });
}

StopSignals::~StopSignals() {
    Watch& watch = *Active;
    if (watch.Pipe[1] < 0) return;
    sigaction(SIGINT, &watch.OldInt, nullptr);
    sigaction(SIGTERM, &watch.OldTerm, nullptr);
    sigaction(SIGPIPE, &watch.OldPipe, nullptr);
    SignalPipeWrite.store(-1);
    const unsigned char end = EndWatch;
    while (write(watch.Pipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    if (watch.Thread.joinable()) watch.Thread.join();
    close(watch.Pipe[0]);
    close(watch.Pipe[1]);
}

std::tm LocalTime(std::time_t moment) {
    std::tm result{};
    localtime_r(&moment, &result);
    return result;
}

std::tm UtcTime(std::time_t moment) {
    std::tm result{};
    gmtime_r(&moment, &result);
    return result;
}

}  // namespace pellor::flash
