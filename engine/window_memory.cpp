#include "window_memory.h"

#include "firmware_image.h"

namespace pellor {
namespace {

// The keys the Qt window has always used, so what it remembered before
// stays remembered.
constexpr std::string_view ProductKey = "last/product";
constexpr std::string_view PortIdentityKey = "last/port";
constexpr std::string_view FolderKey = "last/folder";

}  // namespace

std::optional<std::string> WindowMemory::Product() const { return Store.Read(ProductKey); }

void WindowMemory::SetProduct(const std::string& name) { Store.Write(ProductKey, name); }

std::optional<std::string> WindowMemory::PortKey() const { return Store.Read(PortIdentityKey); }

void WindowMemory::SetPortKey(const std::string& key) { Store.Write(PortIdentityKey, key); }

std::optional<std::string> WindowMemory::FileFolder() const { return Store.Read(FolderKey); }

void WindowMemory::SetFileFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    if (!folder.empty()) Store.Write(FolderKey, folder);
}

std::string FolderOf(const std::string& path) {
    // FileNameOf knows where the platform's folders end.
    std::string folder = path.substr(0, path.size() - FileNameOf(path).size());
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
        folder[folder.size() - 2] != ':')
        folder.pop_back();
    return folder;
}

}  // namespace pellor
