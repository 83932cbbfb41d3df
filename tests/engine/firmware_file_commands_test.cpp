#include "firmware_file_commands.h"

#include <gtest/gtest.h>

#include "recorders.h"
#include "test_files.h"
#include "text_table.h"

namespace pellor {
namespace {

using namespace testkit;
using test::PatternBytes;
using test::TempFolder;

// Buttons after Open Firmware File, confirmed or cancelled; nothing else moves.
const std::map<ControlId, bool> AfterOpen = {
    {ControlId::OpenComm, false},         {ControlId::CloseComm, false},
    {ControlId::ConnectAntenna, false},   {ControlId::GetFirmwareVersion, false},
    {ControlId::OpenFirmwareFile, false}, {ControlId::StartDownloading, true},
    {ControlId::CloseFirmwareFile, true},
};

const std::map<ControlId, bool> AfterClose = {
    {ControlId::CloseComm, true},          {ControlId::ConnectAntenna, true},
    {ControlId::GetFirmwareVersion, true}, {ControlId::OpenFirmwareFile, true},
    {ControlId::StartDownloading, false},  {ControlId::CloseFirmwareFile, false},
};

class FirmwareFileCommandsTest : public ::testing::Test {
protected:
    void TearDown() override { SetLanguageInForce(Language::English); }

    TempFolder Folder;
    ManualClock Clock;
    RecordingWindow Window{Clock};
    FirmwareImage Image;
    ScriptedChooser Chooser;
    FirmwareFileCommands Commands{Window, Image, Chooser};
};

TEST_F(FirmwareFileCommandsTest, OpensTheChosenFileAndLogsItsFullPath) {
    ASSERT_TRUE(Folder.Ok());
    Window.Product = 2;
    Chooser.Answer = Folder.Write("K25dlyfrimware3.bin", PatternBytes(300));
    Commands.OnOpenFirmwareFile();

    EXPECT_EQ(Chooser.Filters, std::vector<std::string>{" firmware files(*.bin) (K25dlyfrimware*.bin)"});
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Image.ImageName(), "K25dlyfrimware3.bin");
    EXPECT_EQ(Window.Lines, std::vector{Blue("Firmware file: " + *Chooser.Answer + " opened successfully!")});
    EXPECT_EQ(Window.TakeEnabled(), AfterOpen);

    // The same file again is closed and opened anew, and logged again.
    Commands.OnOpenFirmwareFile();
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Window.Lines.size(), 2u);
    EXPECT_EQ(Window.Lines[1], Window.Lines[0]);
}

TEST_F(FirmwareFileCommandsTest, AcceptsAnyNameHereAndLeavesTheCheckToTheDownload) {
    ASSERT_TRUE(Folder.Ok());
    Chooser.Answer = Folder.Write("k15HOSTfrimwareV1.bin", PatternBytes(1));
    Commands.OnOpenFirmwareFile();
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Window.Lines.size(), 1u);
    EXPECT_FALSE(Image.MatchesProduct(0));
}

TEST_F(FirmwareFileCommandsTest, CancellingKeepsTheHeldFileAndItsName) {
    ASSERT_TRUE(Folder.Ok());
    Chooser.Answer = Folder.Write("K15hostfrimwareV1.bin", PatternBytes(10));
    Commands.OnOpenFirmwareFile();
    Window.Lines.clear();
    Window.TakeEnabled();

    Chooser.Answer = std::nullopt;
    Commands.OnOpenFirmwareFile();
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Image.ImageName(), "K15hostfrimwareV1.bin");
    EXPECT_TRUE(Window.Lines.empty());
    EXPECT_EQ(Window.TakeEnabled(), AfterOpen);
}

TEST_F(FirmwareFileCommandsTest, AVanishedFileClosesTheOldOneLogsNothingAndKeepsTheNewName) {
    ASSERT_TRUE(Folder.Ok());
    Chooser.Answer = Folder.Write("K15hostfrimwareV1.bin", PatternBytes(10));
    Commands.OnOpenFirmwareFile();
    Window.Lines.clear();
    Window.TakeEnabled();

    Chooser.Answer = Folder.Path() + "/K15hostfrimwareV2.bin";
    Commands.OnOpenFirmwareFile();
    EXPECT_FALSE(Image.IsOpen());
    EXPECT_EQ(Image.ImageName(), "K15hostfrimwareV2.bin");
    EXPECT_TRUE(Window.Lines.empty());
    EXPECT_EQ(Window.TakeEnabled(), AfterOpen);
}

TEST_F(FirmwareFileCommandsTest, ClosingLogsAlsoWithNoFileOpen) {
    ASSERT_TRUE(Folder.Ok());
    Commands.OnCloseFirmwareFile();
    EXPECT_EQ(Window.Lines, std::vector{Blue("Closing firmware file succeed!")});
    EXPECT_EQ(Window.TakeEnabled(), AfterClose);

    Chooser.Answer = Folder.Write("K15hostfrimwareV1.bin", PatternBytes(10));
    Commands.OnOpenFirmwareFile();
    Window.TakeEnabled();
    Commands.OnCloseFirmwareFile();
    EXPECT_FALSE(Image.IsOpen());
    EXPECT_EQ(Image.ImageName(), "K15hostfrimwareV1.bin");
    EXPECT_EQ(Window.Lines.back(), Blue("Closing firmware file succeed!"));
    EXPECT_EQ(Window.TakeEnabled(), AfterClose);
}

TEST_F(FirmwareFileCommandsTest, ComposesTheChineseLineWithoutSpaces) {
    ASSERT_TRUE(Folder.Ok());
    SetLanguageInForce(Language::Chinese);
    Chooser.Answer = Folder.Write("K15hostfrimwareV1.bin", PatternBytes(10));
    Commands.OnOpenFirmwareFile();
    Commands.OnCloseFirmwareFile();
    EXPECT_EQ(Window.Lines,
              (std::vector{Blue("固件文件：" + *Chooser.Answer + "打开成功！"), Blue("固件文件关闭成功！")}));
}

}  // namespace
}  // namespace pellor
