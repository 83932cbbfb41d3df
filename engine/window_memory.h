// What a window remembers between runs, for a technician who flashes unit
// after unit on one bench: the product and the port used last, and the
// folder the last firmware file came from. Both windows keep it through
// their own SettingsStore.
#pragma once

#include <optional>
#include <string>

#include "settings_store.h"

namespace pellor {

class WindowMemory {
public:
    explicit WindowMemory(SettingsStore& store) : Store(store) {}

    // The product's name, as the product list shows it.
    std::optional<std::string> Product() const;
    void SetProduct(const std::string& name);

    // The port's identity key (by-id link, USB serial number or path), so an
    // adapter that comes back under another number is still found.
    std::optional<std::string> PortKey() const;
    void SetPortKey(const std::string& key);

    // The folder of the file chosen last; nothing when none is remembered.
    std::optional<std::string> FileFolder() const;
    // Keeps the folder the file at path lies in.
    void SetFileFolderOf(const std::string& path);

private:
    SettingsStore& Store;
};

// The folder part of a path, without its last separator ("/" stays for a
// file at the root, "C:" for "C:name.bin").
std::string FolderOf(const std::string& path);

}  // namespace pellor
