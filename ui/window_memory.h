// What the window remembers between runs, for a technician who flashes unit
// after unit on one bench: the product and the port used last, and the
// folder the last firmware file came from. Kept with Qt's settings in the
// user's configuration folder (pellor/pellor.conf there).
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace pellor {

class WindowMemory {
public:
    // The product's name, as the product list shows it.
    std::optional<std::string> Product() const;
    void SetProduct(const std::string& name);

    // The port's identity key (by-id link, USB serial number or path), so an
    // adapter that comes back under another number is still found.
    std::optional<std::string> PortKey() const;
    void SetPortKey(const std::string& key);

    // Empty when none is remembered.
    QString FileFolder() const;
    void SetFileFolder(const QString& folder);
};

}  // namespace pellor
