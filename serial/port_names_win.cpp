// Port numbers to devices on Windows: COM<n> is the system's own name, opened
// through the device namespace so that COM10 and above work too. Friendly
// names come from the Ports device class, whose devices each carry their
// COM name as "PortName".
#include <windows.h>

#include <setupapi.h>

#include <cwctype>

#include "port_names.h"
#include "utf8.h"

namespace pellor {
namespace {

// The Ports (COM and LPT) device setup class.
constexpr GUID PortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::wstring ComName(int32_t portNumber) { return L"COM" + std::to_wstring(portNumber); }

bool SameName(std::wstring_view left, std::wstring_view right) {
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::towupper(left[i]) != std::towupper(right[i])) return false;
    }
    return true;
}

std::optional<std::wstring> RegistryText(HKEY key, const wchar_t* name) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);  // room for a terminator the value may lack
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<std::string> FriendlyName(int32_t portNumber) {
    const HDEVINFO devices = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::optional<std::wstring> portName = RegistryText(key, L"PortName");
        RegCloseKey(key);
        if (!portName || !SameName(*portName, ComName(portNumber))) continue;
        wchar_t name[256] = {};
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(name), sizeof name - sizeof(wchar_t),
                                              nullptr))
            found = win32::Utf8FromWide(name);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

}  // namespace

std::optional<std::string> ResolvePortPath(int32_t portNumber) {
    if (portNumber < FirstPortNumber || portNumber > LastPortNumber) return std::nullopt;
    return "\\\\.\\COM" + std::to_string(portNumber);
}

PortProbe ProbePort(const std::string& path, const SystemPaths&) {
    PortProbe probe;
    const std::optional<std::wstring> widePath = win32::WideFromUtf8(path);
    if (!widePath) return probe;
    const HANDLE port = CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        probe.Present = true;
    } else {
        // Held by another program: listed, so Open Comm can say why.
        probe.Present = GetLastError() == ERROR_ACCESS_DENIED;
    }
    return probe;
}

// No links to tell apart here: the device the name stands for.
std::optional<std::string> PortEntryOf(const std::string& path) { return DeviceNodeOf(path); }

std::optional<std::string> DeviceNodeOf(const std::string& path) {
    // The system's own name for the port, which it gives without opening it
    // (an open raises DTR). Wine has none for the COM<n> links of its
    // prefix: those are opened at every scan.
    constexpr std::string_view DeviceNamespace = "\\\\.\\";
    if (!path.starts_with(DeviceNamespace)) return std::nullopt;
    const std::optional<std::wstring> name =
        win32::WideFromUtf8(std::string_view(path).substr(DeviceNamespace.size()));
    if (!name) return std::nullopt;
    wchar_t target[1024] = {};
    if (QueryDosDeviceW(name->c_str(), target, static_cast<DWORD>(std::size(target))) == 0 ||
        target[0] == L'\0')
        return std::nullopt;
    return win32::Utf8FromWide(target);
}

std::string DescribePort(int32_t portNumber) {
    const std::optional<std::string> path = ResolvePortPath(portNumber);
    if (!path) return {};
    const std::optional<std::string> name = FriendlyName(portNumber);
    return name && !name->empty() ? *name : *path;
}

}  // namespace pellor
