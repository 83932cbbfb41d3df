#include "application_error_box.h"

#include <windows.h>

#include <system_error>
#include <thread>

#include "port_fault_text.h"
#include "utf8.h"

namespace pellor {
namespace {

void ShowAndWait(const std::wstring& text, const std::function<void()>& dismissed) {
    MessageBoxW(nullptr, text.c_str(), win32::WideFromUtf8(ApplicationErrorCaption).value_or(L"").c_str(),
                MB_OK | MB_ICONERROR);
    if (dismissed) dismissed();
}

}  // namespace

void ShowApplicationErrorBox(const std::string& message, std::function<void()> dismissed) {
    const std::wstring text = win32::WideFromUtf8(message).value_or(L"?");
    try {
        // Detached: a box still up when the window ends goes with the process.
        std::thread([text, dismissed] { ShowAndWait(text, dismissed); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the box's own loop keeps the window's messages
        // flowing, and an ownerless box leaves the window enabled.
        ShowAndWait(text, dismissed);
    }
}

}  // namespace pellor
