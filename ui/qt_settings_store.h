// The Qt window's memory store: Qt's settings in the user's configuration
// folder (pellor/pellor.conf there).
#pragma once

#include "settings_store.h"

namespace pellor {

class QtSettingsStore : public SettingsStore {
public:
    std::optional<std::string> Read(std::string_view key) const override;
    void Write(std::string_view key, const std::string& value) override;
};

}  // namespace pellor
