/*
 * Tests the firmware image through tables of product indexes and names, and through real files in
 * a temporary folder. The name and the open file are separate state: SetImageName sets the name
 * that MatchesProduct judges, and neither Open nor Close changes it. Seek and Read need an open
 * file, with Seek choosing where the next Read starts. Failures show in the return value, and
 * LastError then holds a text.
 */
#include "firmware_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_files.h"

namespace pellor {
namespace {

using test::PatternBytes;
using test::TempFolder;

// One filter string serves both forms: FilterFor gives descriptions and patterns separated by
// bars, and QtFileFilter rewrites that. Descriptions pass through unchanged, including the leading
// space.
TEST(FirmwareImage, OffersEachProductItsOwnFilterInBothForms) {
    struct Row {
        int Index;
        const char* Windows;
        const char* Qt;
    };
    const Row rows[] = {
        {0, " firmware files(*.bin)|K15hostfrimwareV*.bin||",
         " firmware files(*.bin) (K15hostfrimwareV*.bin)"},
        {1, " firmware files(*.bin)|K25hostfrimwareV*.bin||",
         " firmware files(*.bin) (K25hostfrimwareV*.bin)"},
        {2, " firmware files(*.bin)|K25dlyfrimware*.bin||", " firmware files(*.bin) (K25dlyfrimware*.bin)"},
        {3, " firmware files(*.bin)|R35hostfrimwareV*.bin||",
         " firmware files(*.bin) (R35hostfrimwareV*.bin)"},
        {4, "", ""},
        {-1, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Index);
        EXPECT_EQ(FirmwareImage::FilterFor(row.Index), row.Windows);
        EXPECT_EQ(QtFileFilter(FirmwareImage::FilterFor(row.Index)), row.Qt);
    }
    // Two pairs show the full conversion: patterns split by ';' are joined with spaces inside the
    // brackets, and the pairs themselves are joined with ";;".
    EXPECT_EQ(QtFileFilter("Images|*.bin;*.hex|All files|*||"), "Images (*.bin *.hex);;All files (*)");
}

// The prefix may stand anywhere, so "old-K15hostfrimwareV2.3-copy.txt" matches product 0, but case
// and spelling must be exact. A name holding two prefixes matches both products. An index without
// a product, such as -1, does not refuse a name.
TEST(FirmwareImage, MatchesTheProductPrefixAnywhereAndByExactBytes) {
    struct Row {
        const char* Name;
        int Index;
        bool Matches;
    };
    const Row rows[] = {
        {"K15hostfrimwareV2.3.bin", 0, true},
        {"old-K15hostfrimwareV2.3-copy.txt", 0, true},
        {"k15hostfrimwareV2.3.bin", 0, false},
        {"K15HOSTFRIMWAREV2.3.bin", 0, false},
        {"K15hostfirmwareV2.3.bin", 0, false},
        {"K25hostfrimwareV1.bin", 1, true},
        {"K25hostfrimwareV1.bin", 2, false},
        {"K25dlyfrimware1.bin", 2, true},
        {"K25dlyfrimware1.bin", 1, false},
        {"K25hostfrimwareV1+K25dlyfrimware1.bin", 1, true},
        {"K25hostfrimwareV1+K25dlyfrimware1.bin", 2, true},
        {"R35hostfrimwareV9.bin", 3, true},
        {"R35hostfrimwareV9.bin", 0, false},
        {"", 0, false},
        {"", 4, true},
        {"anything", -1, true},
    };
    FirmwareImage image;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.Name << " / " << row.Index);
        // The name is set directly, so the match is tested with no file open.
        image.SetImageName(row.Name);
        EXPECT_EQ(image.MatchesProduct(row.Index), row.Matches);
    }
}

TEST(FirmwareImage, ReadsBlocksAtTheirOffsets) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const auto bytes = PatternBytes(600);
    FirmwareImage image;
    ASSERT_TRUE(image.Open(folder.Write("K15hostfrimwareV1.bin", bytes)));
    EXPECT_TRUE(image.IsOpen());
    EXPECT_EQ(image.GetLength(), 600u);
    EXPECT_EQ(image.GetLength64(), 600u);

    uint8_t block[256];
    // The offsets are out of order, so a Seek that did nothing would give the wrong block.
    for (uint64_t offset : {256u, 0u, 512u}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(image.Seek(offset));
        // At offset 512 only 600 - 512 = 88 bytes are left, so the last block is asked for at that
        // length.
        const size_t want = std::min<size_t>(256, 600 - offset);
        ASSERT_EQ(image.Read(block, want), want);
        EXPECT_TRUE(std::equal(block, block + want, bytes.begin() + offset));
    }
    ASSERT_TRUE(image.Seek(512));
    EXPECT_EQ(image.Read(block, 256), 88u) << "a read past the end comes back short";
    EXPECT_EQ(image.Read(block, 0), 0u);
}

// Close is called before any Open and twice after one. The file is a.bin, yet the name set
// beforehand stays, as Open leaves it alone.
TEST(FirmwareImage, CloseIsSafeTwiceAndKeepsTheName) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    FirmwareImage image;
    image.SetImageName("K15hostfrimwareV1.bin");
    image.Close();
    ASSERT_TRUE(image.Open(folder.Write("a.bin", PatternBytes(10))));
    image.Close();
    image.Close();
    EXPECT_FALSE(image.IsOpen());
    EXPECT_EQ(image.ImageName(), "K15hostfrimwareV1.bin");
    uint8_t block[16];
    // Once closed, each call reports failure in its own way: false, a count of 0, or no length.
    EXPECT_FALSE(image.Seek(0));
    EXPECT_EQ(image.Read(block, 16), 0u);
    EXPECT_EQ(image.GetLength64(), std::nullopt);
    EXPECT_FALSE(image.LastError().empty());
}

TEST(FirmwareImage, RefusesWhatIsNotAnExistingFile) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    FirmwareImage image;
    // A folder is refused as well as a missing path, although it exists.
    for (const std::string& path : {folder.Path() + "/missing.bin", folder.Path(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(image.Open(path));
        EXPECT_FALSE(image.IsOpen());
        EXPECT_FALSE(image.LastError().empty());
    }
}

TEST(FirmwareImage, GivesTheLowThirtyTwoBitsOfAHugeLength) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    // The length is 2^32 + 5, whose low 32 bits are 5. GetLength alone would make this look like a
    // five-byte file, so a size check has to use GetLength64.
    const uint64_t length = (uint64_t{1} << 32) + 5;
    FirmwareImage image;
    ASSERT_TRUE(image.Open(folder.WriteSparse("huge.bin", length)));
    EXPECT_EQ(image.GetLength(), 5u);
    EXPECT_EQ(image.GetLength64(), length);
}

TEST(FileNameOf, DropsTheFolder) {
    EXPECT_EQ(FileNameOf("/home/tech/K15hostfrimwareV1.bin"), "K15hostfrimwareV1.bin");
    EXPECT_EQ(FileNameOf("K15hostfrimwareV1.bin"), "K15hostfrimwareV1.bin");
    // The folder carries a product prefix and the file does not. Only the last part is kept, so a
    // folder's name cannot make a file match.
    EXPECT_EQ(FileNameOf("/srv/K15hostfrimwareV/x.bin"), "x.bin");
    EXPECT_EQ(FileNameOf("/srv/dir/"), "");
}

}  // namespace
}  // namespace pellor
