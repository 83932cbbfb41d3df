#include "port_probe_cache.h"

namespace pellor {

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
