// What only a POSIX system can hand the firmware image.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "firmware_image.h"
#include "test_files.h"

namespace pellor {
namespace {

TEST(FirmwareImage, RefusesAFifoWithoutWaitingForAWriter) {
    test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string fifo = folder.Path() + "/K15hostfrimwareV1.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FirmwareImage image;
    EXPECT_FALSE(image.Open(fifo));
    EXPECT_FALSE(image.IsOpen());
    EXPECT_FALSE(image.LastError().empty());
}

}  // namespace
}  // namespace pellor
