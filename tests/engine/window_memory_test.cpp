// The folder the window remembers for the file chooser, cut from the chosen
// file's path as each platform writes its paths.
#include <gtest/gtest.h>

#include <map>

#include "window_memory.h"

namespace pellor {
namespace {

// An in-memory settings store backs a table-driven test: each row's path goes through a new
// WindowMemory, and the folder it then reports is compared with the row's.
class MapStore : public SettingsStore {
public:
    std::optional<std::string> Read(std::string_view key) const override {
        const auto found = Values.find(std::string(key));
        // An empty stored value reads the same as a missing key, so callers get nullopt for both.
        if (found == Values.end() || found->second.empty()) return std::nullopt;
        return found->second;
    }
    void Write(std::string_view key, const std::string& value) override { Values[std::string(key)] = value; }

    std::map<std::string, std::string> Values;
};

TEST(WindowMemory, RemembersTheFolderOfTheChosenFile) {
    struct Row {
        const char* Path;
        const char* Folder;  // nothing remembered when empty
    };
    // A file directly under a root keeps the separator: "/K15hostfrimwareV2.bin" gives "/",
    // because "" would mean no folder.
    const Row rows[] = {
        {"/home/tech/firmware/K15hostfrimwareV2.bin", "/home/tech/firmware"},
        {"/K15hostfrimwareV2.bin", "/"},
        {"/home/tech/固件/K15hostfrimwareV2.bin", "/home/tech/固件"},
        {"K15hostfrimwareV2.bin", ""},
#ifdef _WIN32
        {"C:\\Firmware\\K15hostfrimwareV2.bin", "C:\\Firmware"},
        {"C:\\K15hostfrimwareV2.bin", "C:\\"},
        {"D:K15hostfrimwareV2.bin", "D:"},
        {"\\\\bench\\share\\K15hostfrimwareV2.bin", "\\\\bench\\share"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Path);
        // A new store per row keeps an earlier row's folder from showing up in the bare file name
        // case.
        MapStore store;
        WindowMemory memory(store);
        memory.SetFileFolderOf(row.Path);
        EXPECT_EQ(memory.FileFolder().value_or(""), row.Folder);
    }
}

}  // namespace
}  // namespace pellor
