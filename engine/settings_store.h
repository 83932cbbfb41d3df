// Where a window keeps what it remembers between runs: text values under
// short keys. The Qt window keeps them with QSettings, the Windows window
// under HKCU\Software\Pellor; tests keep them in a map.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellor {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Nothing when the key holds no value, or an empty one.
    virtual std::optional<std::string> Read(std::string_view key) const = 0;
    virtual void Write(std::string_view key, const std::string& value) = 0;
};

}  // namespace pellor
