/*
 * Gives tests a folder of their own, files with known contents and a bounded wait. Paths travel as
 * UTF-8 strings and become filesystem paths just before the standard library needs them. Failures
 * show in the results, such as an empty folder name or a path with no file behind it, so callers
 * check those.
 */
#include "test_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>

namespace pellor::test {

TempFolder::TempFolder() {
    // create_directory fails on a name already taken, so a race with another
    // test only costs a retry.
    std::random_device seed;
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // A name taken by another folder gives false without an error, and a new one is drawn; a real
    // error ends the loop.
    for (int attempt = 0; attempt < 100 && Folder.empty() && !error; ++attempt) {
        const std::filesystem::path candidate = base / ("pellor-test-" + std::to_string(seed()));
        if (std::filesystem::create_directory(candidate, error)) Folder = Utf8FromPath(candidate);
    }
    if (Folder.empty()) std::fprintf(stderr, "temporary folder: %s\n", error.message().c_str());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!Folder.empty() && !Kept) std::filesystem::remove_all(PathFromUtf8(Folder), ignored);
}

std::string TempFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = Folder + "/" + name;
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string TempFolder::WriteSparse(const std::string& name, uint64_t length) const {
    const std::string path = Write(name, {});
    std::error_code error;
    std::filesystem::resize_file(PathFromUtf8(path), length, error);
    // A file of the wrong length is not left behind, so a test that opens the path fails there.
    if (error) std::filesystem::remove(PathFromUtf8(path), error);
    return path;
}

std::filesystem::path PathFromUtf8(const std::string& path) {
    // Through char8_t the text is taken as UTF-8 on Windows too, not in the system's code page.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The condition is looked at before the clock, so it is tested at least once, even with a timeout
// of zero.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. With seed 0 the first state is 1013904223 (0x3C6EF35F), which gives the byte
        // 0x3C.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace pellor::test
