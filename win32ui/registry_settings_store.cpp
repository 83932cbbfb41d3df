/*
 * Keeps text values in the current user's registry, converting between the callers' UTF-8 and the
 * registry's UTF-16 in both directions. A read asks for the size, then for the data; a failure at
 * either step gives no value, and so does an empty string. A write returns silently when it fails.
 */
#include "registry_settings_store.h"

#include <windows.h>

#include "utf8.h"

namespace pellor {

std::optional<std::string> RegistrySettingsStore::Read(std::string_view key) const {
    const std::optional<std::wstring> name = win32::WideFromUtf8(key);
    if (!name) return std::nullopt;
    DWORD bytes = 0;
    // Without a buffer the call only reports the size in bytes; the flag refuses values that are
    // not plain strings.
    if (RegGetValueW(HKEY_CURRENT_USER, KeyPath, name->c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    // A value that has grown since the size was taken no longer fits, so the call fails and
    // nothing is returned.
    if (RegGetValueW(HKEY_CURRENT_USER, KeyPath, name->c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The size counts the terminating NUL, which the call always writes.
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.empty()) return std::nullopt;
    return win32::Utf8FromWide(value);
}

void RegistrySettingsStore::Write(std::string_view key, const std::string& value) {
    const std::optional<std::wstring> name = win32::WideFromUtf8(key);
    const std::optional<std::wstring> text = win32::WideFromUtf8(value);
    if (!name || !text) return;
    HKEY folder = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &folder,
                        nullptr) != ERROR_SUCCESS)
        return;
    // Memory that cannot be written is only a convenience lost.
    RegSetValueExW(folder, name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(folder);
}

}  // namespace pellor
