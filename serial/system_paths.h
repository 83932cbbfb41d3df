// Where the system shows its devices, processes and udev's database. The
// port identity, the scan's fall-backs and the open-failure facts read
// through these, so tests can point them at a small fake tree.
#pragma once

#include <string>

namespace pellor {

struct SystemPaths {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
    std::string Run = "/run";
    std::string Proc = "/proc";

    bool operator==(const SystemPaths&) const = default;
};

}  // namespace pellor
