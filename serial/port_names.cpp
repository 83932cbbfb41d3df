/*
 * Lists the usable ports as "COM<n>" names and turns such a name back into its number. A scan
 * resolves each number to a path, probes that path and drops phantoms before sorting. The prober
 * is passed in, so a caching one can replace the direct open. The ports folder settings are read
 * from the environment at each call.
 */
#include "port_names.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace pellor {

std::optional<std::string> PortsFolder() {
    const char* folder = std::getenv("PELLOR_PORTS_DIR");
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return std::string(folder);
}

bool PortsFolderOnly() {
    const char* only = std::getenv("PELLOR_PORTS_ONLY");
    return only != nullptr && *only != '\0' && std::string_view(only) != "0";
}

bool IsPhantomPort(const std::string& path, const PortProbe& probe) {
    constexpr int PortUnknown = 0;  // PORT_UNKNOWN in the kernel's serial headers
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    constexpr std::string_view Legacy = "ttyS";
    if (name.size() <= Legacy.size() || name.substr(0, Legacy.size()) != Legacy) return false;
    // Names such as ttySAC0 share the prefix but fail here, so they are never phantoms.
    if (!std::all_of(name.begin() + Legacy.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // An empty UartType does not equal 0, so a port whose driver reports no type stays listed.
    return probe.UartType == PortUnknown;
}

std::vector<std::string> ScanPorts() {
    return ScanPorts([](const std::string& path) { return ProbePort(path); });
}

std::vector<std::string> ScanPorts(const PortProber& probe) {
    std::vector<std::string> names;
    for (int32_t number = FirstPortNumber; number <= LastPortNumber; ++number) {
        const std::optional<std::string> path = ResolvePortPath(number);
        if (!path) continue;
        const PortProbe found = probe(*path);
        if (found.Present && !IsPhantomPort(*path, found)) names.push_back("COM" + std::to_string(number));
    }
    // The port list has always sorted by text; the window selects the first.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<int32_t> PortNumberFromName(std::string_view name) {
    constexpr std::string_view Prefix = "COM";
    if (name.size() <= Prefix.size() || name.substr(0, Prefix.size()) != Prefix) return std::nullopt;
    const std::string_view digits = name.substr(Prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Leading zeros pass, so "COM007" gives 7; a number too big for 32 bits fails in from_chars,
    // and "COM256" at the range check.
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (number < FirstPortNumber || number > LastPortNumber) return std::nullopt;
    return static_cast<int32_t>(number);
}

}  // namespace pellor
