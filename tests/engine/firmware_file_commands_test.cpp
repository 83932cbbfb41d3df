/*
 * Runs the open and close firmware commands against a recording window, real files in a temporary
 * folder and a chooser that gives a preset answer. A test puts a path in Chooser.Answer, or
 * nothing for a cancel, calls a command, and compares the logged lines, the image's state and the
 * buttons that were set. Image and window last for the whole test, so one command starts from what
 * the previous one left. Tests with several steps therefore clear the lines and take the button
 * changes before the step they judge.
 */
#include "firmware_file_commands.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstring>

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

// OpenComm is absent on purpose: the whole map is compared, so closing the file must not touch
// that button, although opening disables it.
const std::map<ControlId, bool> AfterClose = {
    {ControlId::CloseComm, true},          {ControlId::ConnectAntenna, true},
    {ControlId::GetFirmwareVersion, true}, {ControlId::OpenFirmwareFile, true},
    {ControlId::StartDownloading, false},  {ControlId::CloseFirmwareFile, false},
};

// Members are built in the order declared, so Window must follow Clock, and Commands must come
// last because it is given the window, image, chooser and observers.
class FirmwareFileCommandsTest : public ::testing::Test {
protected:
    // The language in force is shared by the whole process. Resetting it here works even when an
    // ASSERT leaves the test early, so later tests still see English lines.
    void TearDown() override { SetLanguageInForce(Language::English); }

    TempFolder Folder;
    ManualClock Clock;
    RecordingWindow Window{Clock};
    FirmwareImage Image;
    ScriptedChooser Chooser;
    WindowLog Events{Window};
    FirmwareFileCommands Commands{Window, Image, Chooser, Events.Observers};
};

TEST_F(FirmwareFileCommandsTest, OpensTheChosenFileAndLogsItsFullPath) {
    ASSERT_TRUE(Folder.Ok());
    // The product picks the filter the chooser is given; index 2 is the one whose files begin with
    // K25dlyfrimware.
    Window.Product = 2;
    Chooser.Answer = Folder.Write("K25dlyfrimware3.bin", PatternBytes(300));
    Commands.OnOpenFirmwareFile();

    EXPECT_EQ(Chooser.Filters, std::vector<std::string>{" firmware files(*.bin) (K25dlyfrimware*.bin)"});
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Image.ImageName(), "K25dlyfrimware3.bin");
    // The log shows the full path, while the image keeps only the file name.
    EXPECT_EQ(Window.Lines, std::vector{Blue("Firmware file: " + *Chooser.Answer + " opened successfully!")});
    EXPECT_EQ(Window.TakeEnabled(), AfterOpen);

    // The same file again is closed and opened anew, and logged again.
    Commands.OnOpenFirmwareFile();
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Window.Lines.size(), 2u);
    EXPECT_EQ(Window.Lines[1], Window.Lines[0]);
}

// The lower-case k and upper-case HOST fail the product check, which goes by exact bytes, yet the
// file opens and is logged like any other.
TEST_F(FirmwareFileCommandsTest, AcceptsAnyNameHereAndLeavesTheCheckToTheDownload) {
    ASSERT_TRUE(Folder.Ok());
    Chooser.Answer = Folder.Write("k15HOSTfrimwareV1.bin", PatternBytes(1));
    Commands.OnOpenFirmwareFile();
    EXPECT_TRUE(Image.IsOpen());
    EXPECT_EQ(Window.Lines.size(), 1u);
    EXPECT_FALSE(Image.MatchesProduct(0));
}

// A cancel changes neither image nor log, but it still sets the buttons as a successful open does.
// Lines and button changes are cleared first, so what is compared comes from the cancel alone.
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

// A file that cannot be used is said so in red, with why; the old file is
// closed, the new name kept, and the buttons stay as they were.
TEST_F(FirmwareFileCommandsTest, AFileThatCannotBeUsedIsReportedAndLeavesTheButtons) {
    ASSERT_TRUE(Folder.Ok());
    // Exactly 4 GiB is the smallest length refused. FirmwareImage itself opens files that long, so
    // the limit belongs to the command. A sparse file reaches the size without its bytes being
    // written out.
    const std::string huge = Folder.WriteSparse("K15hostfrimwareV4.bin", uint64_t{1} << 32);
    const std::string missing = Folder.Path() + "/K15hostfrimwareV2.bin";
    // Each row pairs a path with the full line expected. The reason comes from strerror, so the
    // wording follows the system the test runs on.
    std::vector<std::pair<std::string, std::string>> rows = {
        {missing, "Unable to open firmware file: " + missing + ", reason: " + std::strerror(ENOENT)},
        {huge, "Firmware file too large to download (4 GiB or more): " + huge},
    };
#ifndef _WIN32
    const std::string fifo = Folder.Path() + "/K15hostfrimwareV3.bin";
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    rows.push_back({fifo, "Unable to open firmware file: " + fifo + ", reason: not a regular file"});
    rows.push_back({Folder.Path(),
                    "Unable to open firmware file: " + Folder.Path() + ", reason: " + std::strerror(EISDIR)});
#endif
    for (const auto& [path, line] : rows) {
        SCOPED_TRACE(path);
        // Every row starts with a good file open, so IsOpen() turning false shows that the failed
        // open let go of the old one.
        Chooser.Answer = Folder.Write("K15hostfrimwareV1.bin", PatternBytes(10));
        Commands.OnOpenFirmwareFile();
        Window.Lines.clear();
        Window.TakeEnabled();

        Chooser.Answer = path;
        Commands.OnOpenFirmwareFile();
        EXPECT_FALSE(Image.IsOpen());
        EXPECT_EQ(Image.ImageName(), FileNameOf(path));
        EXPECT_EQ(Window.Lines, std::vector{Red(line)});
        // An empty map means no button was set at all, not even to the state it already had.
        EXPECT_TRUE(Window.TakeEnabled().empty());
    }
}

TEST_F(FirmwareFileCommandsTest, ClosingLogsAlsoWithNoFileOpen) {
    ASSERT_TRUE(Folder.Ok());
    // Nothing has been opened yet; the command still reports success and sets the buttons.
    Commands.OnCloseFirmwareFile();
    EXPECT_EQ(Window.Lines, std::vector{Blue("Closing firmware file succeed!")});
    EXPECT_EQ(Window.TakeEnabled(), AfterClose);

    Chooser.Answer = Folder.Write("K15hostfrimwareV1.bin", PatternBytes(10));
    Commands.OnOpenFirmwareFile();
    Window.TakeEnabled();
    Commands.OnCloseFirmwareFile();
    EXPECT_FALSE(Image.IsOpen());
    // Closing drops the file but not its name, so the name alone does not tell whether a file is
    // held.
    EXPECT_EQ(Image.ImageName(), "K15hostfrimwareV1.bin");
    EXPECT_EQ(Window.Lines.back(), Blue("Closing firmware file succeed!"));
    EXPECT_EQ(Window.TakeEnabled(), AfterClose);
}

// The Chinese line joins its parts directly, where the English one puts spaces around the path, so
// the spacing has to come from each language's own text.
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
