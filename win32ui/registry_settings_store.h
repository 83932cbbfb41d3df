// The Windows window's memory store: text values under
// HKEY_CURRENT_USER\Software\Pellor, one value a key.
#pragma once

#include "settings_store.h"

namespace pellor {

class RegistrySettingsStore : public SettingsStore {
public:
    // The key the values live under, below HKEY_CURRENT_USER.
    static constexpr wchar_t KeyPath[] = L"Software\\Pellor";

    std::optional<std::string> Read(std::string_view key) const override;
    void Write(std::string_view key, const std::string& value) override;
};

}  // namespace pellor
