// Port numbers to devices on Windows: COM<n> is the system's own name, opened
// through the device namespace so that COM10 and above work too.
#include <windows.h>

#include "port_names.h"
#include "utf8.h"

namespace pellor {

std::optional<std::string> ResolvePortPath(int32_t portNumber) {
    if (portNumber < FirstPortNumber || portNumber > LastPortNumber) return std::nullopt;
    return "\\\\.\\COM" + std::to_string(portNumber);
}

bool PortPathOpens(const std::string& path) {
    const std::optional<std::wstring> widePath = win32::WideFromUtf8(path);
    if (!widePath) return false;
    const HANDLE port = CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) return false;
    CloseHandle(port);
    return true;
}

}  // namespace pellor
