// A fresh folder under the system's temporary directory for one test's
// files, removed with everything in it when the test ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pellor::testkit {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellor-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            Path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !Path.empty(); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = Path + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A file of that length holding no data blocks, so huge lengths cost nothing.
    std::string WriteSparse(const std::string& name, uint64_t length) const {
        const std::string path = Path + "/" + name;
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor >= 0) {
            if (::ftruncate(descriptor, static_cast<off_t>(length)) != 0)
                std::filesystem::remove(path);
            ::close(descriptor);
        }
        return path;
    }

    std::string Path;
};

// Bytes that differ from block to block and within each block, so a block
// read from the wrong offset cannot pass.
inline std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed = 12345) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace pellor::testkit
