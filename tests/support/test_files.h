// What every test may need, on the standard library alone so that the same
// tests run on Windows: a temporary folder, bytes to fill files with, and
// waiting for a condition. Paths are UTF-8, as the program's are.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pellor::test {

using namespace std::chrono_literals;

// Long enough for a loaded two-core machine; conditions end the waits early.
inline constexpr std::chrono::seconds Patience{20};

// A fresh folder under the system's temporary directory, removed with
// everything in it at the end unless kept.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !Folder.empty(); }
    const std::string& Path() const { return Folder; }
    // Writes a file of that name and returns its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // A file of that length holding no data blocks where the file system
    // allows, so huge lengths cost nothing.
    std::string WriteSparse(const std::string& name, uint64_t length) const;
    // Leaves the folder and what is in it in place at the end.
    void Keep() { Kept = true; }

private:
    std::string Folder;
    bool Kept = false;
};

// A UTF-8 path as the standard library takes it, and back.
std::filesystem::path PathFromUtf8(const std::string& path);
std::string Utf8FromPath(const std::filesystem::path& path);

// Windows keeps a file that the program holds from being written by anyone
// else; POSIX does not, so only there can a download meet a file cut short.
#ifdef _WIN32
inline constexpr bool HeldFilesCanBeCut = false;
#else
inline constexpr bool HeldFilesCanBeCut = true;
#endif

// Polls a condition nobody signals (a file appearing), every few milliseconds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = Patience);

std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Bytes that differ from block to block and within each block, so a block
// read from the wrong offset cannot pass.
std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed = 12345);

}  // namespace pellor::test
