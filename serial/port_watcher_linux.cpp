// The port watcher on inotify: one watch on the device folder (and on
// serial/by-id once udev makes it), one on the ports folder, and a stop
// eventfd, all in one poll() with no time-out while nothing is pending.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <thread>

#include "port_names.h"
#include "port_watcher.h"

namespace pellor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t EntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Serial nodes in the device folder are all named tty<something>; the rest
// of the folder (disks, sound, input) changes without concern to us.
bool IsSerialNode(std::string_view name) { return name.starts_with("tty") || name.starts_with("rfcomm"); }

}  // namespace

struct PortWatcher::State {
    Changed OnChange;
    Folders Watched;
    std::chrono::milliseconds Settle;
    int Inotify = -1;
    int StopSignal = -1;
    int DevicesWatch = -1;
    int SerialWatch = -1;  // <devices>/serial, which udev makes with the first adapter
    int ByIdWatch = -1;
    int PortsWatch = -1;
    int Error = 0;
    std::thread Thread;

    void WatchSerialFolders() {
        if (DevicesWatch < 0) return;
        if (SerialWatch < 0)
            SerialWatch = inotify_add_watch(Inotify, (Watched.Devices + "/serial").c_str(), EntryChanges);
        if (SerialWatch >= 0 && ByIdWatch < 0)
            ByIdWatch = inotify_add_watch(Inotify, (Watched.Devices + "/serial/by-id").c_str(), EntryChanges);
    }

    // Whether the event may change the list of ports.
    bool Matters(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) return true;  // events were lost: rescan
        const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
        if (event.mask & IN_IGNORED) {
            // A watched folder went away, and what was in it with it.
            for (int* wd : {&DevicesWatch, &SerialWatch, &ByIdWatch, &PortsWatch})
                if (*wd == event.wd) *wd = -1;
            return true;
        }
        if (event.wd == DevicesWatch) {
            if (name == "serial") WatchSerialFolders();
            return IsSerialNode(name);
        }
        if (event.wd == SerialWatch) {
            if (name == "by-id") WatchSerialFolders();
            return false;
        }
        return event.wd == ByIdWatch || event.wd == PortsWatch;
    }

    // Reads every event waiting; true when one of them matters.
    bool TakeEvents() {
        bool matters = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = read(Inotify, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) return matters;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                matters = Matters(*event) || matters;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void Run() {
        bool pending = false;
        Clock::time_point first, last;
        for (;;) {
            int timeoutMs = -1;
            if (pending) {
                const Clock::time_point due = std::min(last + Settle, first + 2 * Settle);
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                timeoutMs = static_cast<int>(std::max<int64_t>(left.count(), 0));
            }
            pollfd fds[2] = {{StopSignal, POLLIN, 0}, {Inotify, POLLIN, 0}};
            const int ready = poll(fds, 2, timeoutMs);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;  // only a broken descriptor fails here; the list just stops following
            }
            if (fds[0].revents != 0) return;
            if (ready == 0) {
                pending = false;
                OnChange();
                continue;
            }
            if ((fds[1].revents & POLLIN) != 0 && TakeEvents()) {
                last = Clock::now();
                if (!pending) first = last;
                pending = true;
            }
        }
    }

    void CloseAll() {
        for (int* fd : {&Inotify, &StopSignal}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        DevicesWatch = SerialWatch = ByIdWatch = PortsWatch = -1;
    }
};

PortWatcher::PortWatcher(Changed changed, Folders folders, std::chrono::milliseconds settle)
    : Watch(std::make_unique<State>()) {
    Watch->OnChange = std::move(changed);
    Watch->Watched = std::move(folders);
    Watch->Settle = settle;
}

PortWatcher::~PortWatcher() { Stop(); }

bool PortWatcher::Start() {
    State& state = *Watch;
    if (state.Thread.joinable()) return true;
    state.Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state.StopSignal = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state.Inotify < 0 || state.StopSignal < 0) {
        state.Error = errno;
        state.CloseAll();
        return false;
    }
    state.Error = 0;
    if (!state.Watched.Devices.empty()) {
        state.DevicesWatch = inotify_add_watch(state.Inotify, state.Watched.Devices.c_str(), EntryChanges);
        if (state.DevicesWatch < 0) state.Error = errno;
        state.WatchSerialFolders();
    }
    if (!state.Watched.PortsFolder.empty()) {
        state.PortsWatch = inotify_add_watch(state.Inotify, state.Watched.PortsFolder.c_str(), EntryChanges);
        if (state.PortsWatch < 0) state.Error = errno;
    }
    if (state.DevicesWatch < 0 && state.PortsWatch < 0) {
        if (state.Error == 0) state.Error = ENOENT;
        state.CloseAll();
        return false;
    }
    try {
        state.Thread = std::thread([&state] { state.Run(); });
    } catch (const std::system_error& error) {
        state.Error = error.code().value();
        state.CloseAll();
        return false;
    }
    return true;
}

void PortWatcher::Stop() {
    State& state = *Watch;
    if (state.Thread.joinable()) {
        const uint64_t one = 1;
        while (write(state.StopSignal, &one, sizeof one) < 0 && errno == EINTR) {
        }
        state.Thread.join();
    }
    state.CloseAll();
}

int PortWatcher::LastError() const { return Watch->Error; }

}  // namespace pellor
