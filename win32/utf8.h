// Text between the program's UTF-8 and the UTF-16 that the wide Win32 calls
// take and give, so a path or a system message keeps every character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellor::win32 {

// Nothing when the text is not valid UTF-8.
std::optional<std::wstring> WideFromUtf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace pellor::win32
