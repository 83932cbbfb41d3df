// pellor-flash on POSIX: isatty, a self-pipe for the stop signals, the
// thread-safe time conversions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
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
    struct sigaction OldHangUp {};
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
    // A closed terminal or a service manager's reload: the station ends as
    // it does at Ctrl-C, with its summary and every record closed.
    sigaction(SIGHUP, &action, &watch.OldHangUp);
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
    sigaction(SIGHUP, &watch.OldHangUp, nullptr);
    sigaction(SIGPIPE, &watch.OldPipe, nullptr);
    SignalPipeWrite.store(-1);
    const unsigned char end = EndWatch;
    while (write(watch.Pipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    if (watch.Thread.joinable()) watch.Thread.join();
    close(watch.Pipe[0]);
    close(watch.Pipe[1]);
}

bool InputLines::ReadWaiting(std::string& into) {
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return true;
        if (ready < 0 || (input.revents & POLLNVAL) != 0) return false;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got <= 0) return false;
        into.append(buffer, static_cast<size_t>(got));
    }
}

struct FileWriters::Watch {
    std::string Path;
    std::string Name;  // in its folder, as inotify names it
    int Notify = -1;
    // Written to since the last close after writing, as inotify saw it.
    bool Modified = false;
};

FileWriters::FileWriters(std::string path) : Active(std::make_unique<Watch>()) {
    Watch& watch = *Active;
    watch.Path = std::move(path);
    const std::filesystem::path file(watch.Path);
    watch.Name = file.filename().string();
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    // A lease broken by a writer that opens the file meanwhile is told with
    // SIGIO, whose default ends the program; the lease is only ever held for
    // an instant, and nothing else here uses SIGIO.
    struct sigaction present {};
    if (sigaction(SIGIO, nullptr, &present) == 0 && present.sa_handler == SIG_DFL) signal(SIGIO, SIG_IGN);
    watch.Notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.Notify >= 0 && inotify_add_watch(watch.Notify, folder.c_str(),
                                               IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE |
                                                   IN_DELETE | IN_MOVED_FROM) < 0) {
        close(watch.Notify);
        watch.Notify = -1;
    }
}

FileWriters::~FileWriters() {
    if (Active->Notify >= 0) close(Active->Notify);
}

bool FileWriters::Writing() {
    Watch& watch = *Active;
    if (watch.Notify >= 0) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(watch.Notify, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || watch.Name != event->name) continue;
                // A file renamed into place was written whole elsewhere.
                if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))
                    watch.Modified = false;
                else if (event->mask & (IN_MODIFY | IN_CREATE))
                    watch.Modified = true;
            }
        }
    }
    const int fd = open(watch.Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return watch.Modified;
    const int leased = fcntl(fd, F_SETLEASE, F_RDLCK);
    const int error = errno;
    if (leased == 0) fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    // Granted: nobody has it open for writing, whatever inotify saw before
    // this station watched. Refused as busy: somebody has.
    if (leased == 0) {
        watch.Modified = false;
        return false;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) return true;
    // Not permitted here (EACCES, EINVAL on some file systems): what inotify saw.
    return watch.Modified;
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
