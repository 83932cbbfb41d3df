#include "qt_settings_store.h"

#include <QSettings>

namespace pellor {
namespace {

// Named here rather than taken from the application, so the window finds
// the same file in every program that shows it.
QSettings Settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "pellor", "pellor"); }

QString KeyOf(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

std::optional<std::string> QtSettingsStore::Read(std::string_view key) const {
    const QString value = Settings().value(KeyOf(key)).toString();
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
}

void QtSettingsStore::Write(std::string_view key, const std::string& value) {
    Settings().setValue(KeyOf(key), QString::fromStdString(value));
}

}  // namespace pellor
