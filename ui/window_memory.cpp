/*
 * Keeps three texts in one settings file, each under its own key. Every call opens its own
 * short-lived QSettings, so the class holds no state and any two instances see the same values.
 */
#include "window_memory.h"

#include <QSettings>

namespace pellor {
namespace {

// Named here rather than taken from the application, so the window finds
// the same file in every program that shows it.
QSettings Settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "pellor", "pellor"); }

std::optional<std::string> ReadText(const char* key) {
    const QString value = Settings().value(QLatin1String(key)).toString();
    // A missing key and a stored empty string both end here, so setting an empty name has the same
    // effect as forgetting it.
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
}

// These keys are the stored format: renaming one loses what earlier runs saved under it.
constexpr char ProductKey[] = "last/product";
constexpr char PortIdentityKey[] = "last/port";
constexpr char FolderKey[] = "last/folder";

}  // namespace

std::optional<std::string> WindowMemory::Product() const { return ReadText(ProductKey); }

void WindowMemory::SetProduct(const std::string& name) {
    Settings().setValue(QLatin1String(ProductKey), QString::fromStdString(name));
}

std::optional<std::string> WindowMemory::PortKey() const { return ReadText(PortIdentityKey); }

void WindowMemory::SetPortKey(const std::string& key) {
    Settings().setValue(QLatin1String(PortIdentityKey), QString::fromStdString(key));
}

QString WindowMemory::FileFolder() const { return Settings().value(QLatin1String(FolderKey)).toString(); }

void WindowMemory::SetFileFolder(const QString& folder) {
    Settings().setValue(QLatin1String(FolderKey), folder);
}

}  // namespace pellor
