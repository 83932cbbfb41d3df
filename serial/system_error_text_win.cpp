#include <windows.h>

#include "system_error_text.h"
#include "utf8.h"

namespace pellor {

std::string SystemErrorText(int code) {
    // Language 0: the user's language where the system has the text, else
    // the system's own fall-backs.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
    std::string text = win32::Utf8FromWide(std::wstring_view(buffer, length));
    LocalFree(buffer);
    return text;
}

}  // namespace pellor
