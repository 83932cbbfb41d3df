// What only Windows asks of the firmware image: its own path forms, UTF-16
// paths, binary reads and a file nobody may change while it is held.
#include <gtest/gtest.h>

#include <fstream>

#include "firmware_image.h"
#include "test_files.h"

namespace pellor {
namespace {

using test::TempFolder;

// The name starts after the last slash of either kind, even when a path mixes them, as in
// C:\a/b\c.bin. With no slash, as in C:K15hostfrimwareV1.bin, the drive's colon is the cut.
TEST(FileNameOf, SplitsAtEitherSlashAndAtTheDrive) {
    const std::pair<const char*, const char*> rows[] = {
        {"C:\\fw\\K15hostfrimwareV1.bin", "K15hostfrimwareV1.bin"},
        {"C:K15hostfrimwareV1.bin", "K15hostfrimwareV1.bin"},
        {"\\\\server\\share\\K25dlyfrimware2.bin", "K25dlyfrimware2.bin"},
        {"C:\\a/b\\c.bin", "c.bin"},
        {"C:/a\\b/c.bin", "c.bin"},
        {"C:\\fw\\", ""},
        {"K15hostfrimwareV1.bin", "K15hostfrimwareV1.bin"},
    };
    for (const auto& [path, name] : rows) EXPECT_EQ(FileNameOf(path), name) << path;
}

TEST(FirmwareImage, OpensAFileInAFolderOfAnyCharacters) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string inner = folder.Path() + "/固件 Ünïcode";
    // A narrow string given straight to a Windows path is read in the system code page, which
    // would garble these characters, so the UTF-8 text is converted first.
    std::filesystem::create_directory(test::PathFromUtf8(inner));
    const auto bytes = test::PatternBytes(300);
    const std::string path = inner + "/K15hostfrimwareV1.bin";
    {
        // The inner block closes the stream, so all bytes are written and no writer holds the file
        // when the image opens it.
        std::ofstream out(test::PathFromUtf8(path), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    FirmwareImage image;
    ASSERT_TRUE(image.Open(path)) << image.LastError();
    EXPECT_EQ(image.GetLength64(), 300u);
    uint8_t block[300];
    // No Seek comes first: a freshly opened image reads from its start.
    EXPECT_EQ(image.Read(block, sizeof block), 300u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block));
}

TEST(FirmwareImage, ReadsEveryByteAsItIs) {
    // Text mode would end the file at 0x1A and fold CR LF into LF.
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    std::vector<uint8_t> bytes = {'\r', '\n', 0x1A, 0x00, '\n', '\r', 0x1A, 0xFF};
    // The 8 special bytes and 504 more make 512, which is two full blocks of 256, read below with
    // a Seek each.
    const auto rest = test::PatternBytes(504);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    FirmwareImage image;
    ASSERT_TRUE(image.Open(folder.Write("K15hostfrimwareV1.bin", bytes)));
    EXPECT_EQ(image.GetLength(), 512u);
    std::vector<uint8_t> read(512);
    ASSERT_TRUE(image.Seek(0));
    EXPECT_EQ(image.Read(read.data(), 256), 256u);
    ASSERT_TRUE(image.Seek(256));
    EXPECT_EQ(image.Read(read.data() + 256, 256), 256u);
    EXPECT_EQ(read, bytes);
}

TEST(FirmwareImage, KeepsWritersOutWhileHeldButLetsReadersIn) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Write("K15hostfrimwareV1.bin", test::PatternBytes(10));
    FirmwareImage image;
    ASSERT_TRUE(image.Open(path));
    // Append mode leaves the contents alone should the open succeed. The stream is a temporary and
    // closes at the end of the line, so it cannot disturb the checks after it.
    EXPECT_FALSE(std::ofstream(test::PathFromUtf8(path), std::ios::binary | std::ios::app).is_open());
    EXPECT_TRUE(std::ifstream(test::PathFromUtf8(path), std::ios::binary).is_open());
    image.Close();
    // The same open succeeds after Close, which shows that the held image was what kept the writer
    // out.
    EXPECT_TRUE(std::ofstream(test::PathFromUtf8(path), std::ios::binary | std::ios::app).is_open());
}

// Windows lets a program open NUL like a file, by its plain name or its device path, so a
// successful system open is not enough to accept a path.
TEST(FirmwareImage, RefusesADevice) {
    FirmwareImage image;
    for (const char* path : {"NUL", "\\\\.\\NUL"}) {
        EXPECT_FALSE(image.Open(path)) << path;
        EXPECT_FALSE(image.IsOpen());
        EXPECT_FALSE(image.LastError().empty());
    }
}

}  // namespace
}  // namespace pellor
