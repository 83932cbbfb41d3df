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
