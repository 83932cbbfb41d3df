// Tells when serial ports may have come or gone, so the window's port list
// and pellor-flash's station mode stay current. It sleeps in the kernel
// until a device or ports-folder entry changes: nothing runs while the
// ports stay as they are.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "system_paths.h"

namespace pellor {

class PortWatcher {
public:
    // Runs on the watcher's own thread, once a burst of changes has settled.
    using Changed = std::function<void()>;

    struct Folders {
        std::string Devices;      // the device folder (its by-id folder too); empty for none
        std::string PortsFolder;  // the COM<n> links' folder; empty for none
    };
    // The device folder unless PELLOR_PORTS_ONLY, and PELLOR_PORTS_DIR when set.
    static Folders FoldersInUse(const SystemPaths& system = {});

    // A burst (udev makes a node, then fixes its rights, then adds links)
    // is reported once, settle after its last change and never later than
    // twice settle after its first.
    static constexpr std::chrono::milliseconds DefaultSettle{150};

    explicit PortWatcher(Changed changed, Folders folders = FoldersInUse(),
                         std::chrono::milliseconds settle = DefaultSettle);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // False, with nothing started, when no folder could be watched; the
    // error is errno's.
    bool Start();
    // Returns once the thread has ended; no call comes after. Safe twice.
    void Stop();
    int LastError() const;

private:
    struct State;
    std::unique_ptr<State> Watch;
};

}  // namespace pellor
