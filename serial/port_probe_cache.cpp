#include "port_probe_cache.h"

#include <sys/stat.h>

namespace pellor {

PortProbeCache::PortProbeCache(PortProber probe) : Probe(std::move(probe)) {}

PortProbe PortProbeCache::operator()(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        // Nothing to know it by again (Windows' \\.\COM3, or a device that
        // went away): asked every time. What is not there opens nothing.
        Known.erase(path);
        return Probe(path);
    }
    const Node node = S_ISCHR(info.st_mode) ? Node{static_cast<unsigned long long>(info.st_rdev), 0}
                                            : Node{0, static_cast<unsigned long long>(info.st_ino)};
    const auto known = Known.find(path);
    if (known != Known.end() && known->second.Seen == node) return known->second.Answer;
    const PortProbe answer = Probe(path);
    Known[path] = {node, answer};
    return answer;
}

}  // namespace pellor
