// The scan's probe with a memory: a rescan after a hot-plug opens only the
// devices that are new or changed (on Windows, only those whose COM name
// the system can tell without opening). Opening a port raises its DTR line and
// closing it drops it again, which resets some boards; a port already
// listed, or held open by this program, is not opened again.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "port_names.h"

namespace pellor {

// What a port's path stands on: the entry itself (a COM<n> link, or the
// device node udev made) and the device it leads to. A link made anew, or
// pointed elsewhere, and a node made again for an adapter plugged back in
// all differ, though the name is the same.
struct PortNode {
    unsigned long long Entry = 0;   // the path's own inode, links not followed
    unsigned long long Device = 0;  // the device number it leads to; 0 for no device
    unsigned long long File = 0;    // the inode it leads to, for anything else
    bool operator==(const PortNode&) const = default;
};

// Nothing where the path leads nowhere, or cannot be known again (Windows'
// \\.\COM3).
std::optional<PortNode> NodeAt(const std::string& path);

class PortProbeCache {
public:
    explicit PortProbeCache(PortProber probe = [](const std::string& path) { return ProbePort(path); });

    // What the device at path answered when it was last opened, as long as
    // the path still names the same device node.
    PortProbe operator()(const std::string& path);

private:
    struct Entry {
        std::string Seen;  // DeviceNodeOf when it was opened
        PortProbe Answer;
    };

    PortProber Probe;
    std::map<std::string, Entry> Known;
};

}  // namespace pellor
