#include "port_names.h"

#include <algorithm>
#include <charconv>

namespace pellor {

std::vector<std::string> ScanPorts() {
    std::vector<std::string> names;
    for (int32_t number = FirstPortNumber; number <= LastPortNumber; ++number) {
        const std::optional<std::string> path = ResolvePortPath(number);
        if (path && PortPathOpens(*path)) names.push_back("COM" + std::to_string(number));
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
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (number < FirstPortNumber || number > LastPortNumber) return std::nullopt;
    return static_cast<int32_t>(number);
}

}  // namespace pellor
