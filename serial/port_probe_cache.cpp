#include "port_probe_cache.h"

namespace pellor {

std::optional<PortNode> NodeAt(const std::string& path) {
    struct stat entry;
    struct stat target;
#ifdef _WIN32
    // No links to tell apart; a COM port's path has no node at all.
    if (stat(path.c_str(), &target) != 0) return std::nullopt;
    entry = target;
#else
    if (lstat(path.c_str(), &entry) != 0 || stat(path.c_str(), &target) != 0) return std::nullopt;
#endif
    PortNode node;
    node.Entry = static_cast<unsigned long long>(entry.st_ino);
    if (S_ISCHR(target.st_mode))
        node.Device = static_cast<unsigned long long>(target.st_rdev);
    else
        node.File = static_cast<unsigned long long>(target.st_ino);
    return node;
}

PortProbeCache::PortProbeCache(PortProber probe) : Probe(std::move(probe)) {}

PortProbe PortProbeCache::operator()(const std::string& path) {
    const std::optional<std::string> node = DeviceNodeOf(path);
    if (!node) {
        // Nothing to know it by again (a Wine link, or a device that went
        // away): asked every time. What is not there opens nothing.
        Known.erase(path);
        return Probe(path);
    }
    const auto known = Known.find(path);
    if (known != Known.end() && known->second.Seen == *node) return known->second.Answer;
    const PortProbe answer = Probe(path);
    Known[path] = {*node, answer};
    return answer;
}

}  // namespace pellor
