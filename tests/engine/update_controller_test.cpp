/*
 * Drives the update controller through connecting, querying the version, downloading an image and
 * the upgrade that follows, against a recording window and port and a clock moved by hand. Each
 * test feeds replies as the antenna would send them, then compares the frames sent, the lines
 * logged, the buttons switched and the timers running. The expected frames are built here from
 * plain bytes, with a separate checksum implementation, so an error in the controller's own frame
 * code cannot cancel itself out. The usual order is connect, open the image, start, then one reply
 * for each frame. Tests call Forget between steps so that later checks see only what came after.
 */
#include "update_controller.h"

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "byte_order.h"
#include "recorders.h"
#include "sha256.h"
#include "test_files.h"
#include "text_table.h"

namespace pellor {
namespace {

using namespace testkit;
using test::PatternBytes;
using test::TempFolder;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Frame272 = std::array<uint8_t, 272>;

// Frames as the antenna expects them, built without CommandFrame.

void PutLe(Frame272& frame, size_t at, uint32_t value) {
    // Lowest byte first, whatever the byte order of the machine running the test: 300, which is
    // 0x12C, becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The start shared by all frames: the marker in bytes 0 to 5, 0xFF in byte 6, the command code in
// byte 7 and the block number in bytes 8 to 11. The rest stays zero, which is also the padding
// expected after a short last block.
Frame272 Header(uint8_t code, uint32_t block) {
    Frame272 frame{};
    const char marker[] = "$vomra";
    // Six characters are copied, which leaves out the string's closing zero.
    std::copy(marker, marker + 6, frame.begin());
    frame[6] = 0xFF;
    frame[7] = code;
    PutLe(frame, 8, block);
    return frame;
}

// Puts the checksum in bytes 268 to 271, so it must be the last step in building a frame. It
// covers bytes 0 to 251 only; a change in bytes 252 to 267 does not alter it and shows only in the
// byte comparison. The CRC starts from all ones, with no bit reflection and no final inversion.
Frame272 Sealed(Frame272 frame) {
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> oracle;
    oracle.process_bytes(frame.data(), 252);
    PutLe(frame, 268, oracle.checksum());
    return frame;
}

// The signature takes bytes 12 to 15 and 0xAA fills everything from there to the checksum. That
// filling matters later too, because an announcement sent straight after connecting still carries
// part of it.
Frame272 ConnectFrame() {
    Frame272 frame = Header(0xA0, 0);
    PutLe(frame, 12, ConnectSignature);
    std::fill(frame.begin() + 16, frame.begin() + 268, 0xAA);
    return Sealed(frame);
}

// Has no value of its own, so the 0xAA filling starts at byte 12, right after the block number.
Frame272 QueryFrame() {
    Frame272 frame = Header(0xA2, 0);
    std::fill(frame.begin() + 12, frame.begin() + 268, 0xAA);
    return Sealed(frame);
}

// Bytes 140..267 keep what the frame before left there.
Frame272 AnnounceFrame(uint32_t length, const Frame272& before) {
    // The carried bytes up to 251 lie within the checksum's range, so a test that names the wrong
    // previous frame fails on the checksum as well as on the bytes themselves.
    Frame272 frame = Header(0xA3, 0);
    std::copy(before.begin() + 140, before.begin() + 268, frame.begin() + 140);
    PutLe(frame, 12, length);
    std::fill(frame.begin() + 16, frame.begin() + 140, 0xAA);
    return Sealed(frame);
}

// Data starts at byte 12 and size must not exceed 256, because byte 268 is where the checksum
// begins. A shorter last block leaves zeros behind it: one byte of data means 255 zeros.
Frame272 DataFrame(uint32_t block, const uint8_t* data, size_t size) {
    Frame272 frame = Header(0xA4, block);
    std::copy(data, data + size, frame.begin() + 12);
    return Sealed(frame);
}

// Bytes 12 to 15 are zero, 16 to 139 are 0xAA and 140 to 267 are zero again. Unlike the
// announcement, this frame must carry nothing over from the last data block.
Frame272 EndFrame() {
    Frame272 frame = Header(0xA5, 0);
    std::fill(frame.begin() + 16, frame.begin() + 140, 0xAA);
    return Sealed(frame);
}

::testing::AssertionResult SameFrame(const SentFrame& sent, const Frame272& expected) {
    // Finds the first byte that differs and reports its position with both values. The casts to
    // int make the bytes print as numbers, not as characters.
    const auto [got, want] = std::mismatch(sent.Bytes.begin(), sent.Bytes.end(), expected.begin());
    if (got == sent.Bytes.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "byte " << (got - sent.Bytes.begin()) << " is " << int(*got) << ", expected " << int(*want);
}

// A good reply with another separator.
ReplyHandoff WithSeparator(ReplyHandoff handoff, uint8_t separator) {
    // The checksum is worked out again over the first ten bytes and stored in the four after them.
    // Without that the reply would be dropped for its checksum, and the test would say nothing
    // about the separator.
    handoff[4] = separator;
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> oracle;
    oracle.process_bytes(handoff.data(), 10);
    const uint32_t crc = oracle.checksum();
    for (int i = 0; i < 4; ++i) handoff[10 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return handoff;
}

using Buttons = std::map<ControlId, bool>;
// The rows from here on hold exactly the buttons a step switches. They are compared as whole maps,
// so a button switched without being listed fails the test just as a missing one does.
const Buttons ConnectRow = {
    {ControlId::CloseComm, true}, {ControlId::ConnectAntenna, true}, {ControlId::StopDownloading, false}};
// Start Downloading is switched off here because connecting alone does not allow a download. Close
// Firmware File is not listed, so this step must leave it as it was.
const Buttons SRow = {{ControlId::OpenComm, false},        {ControlId::CloseComm, true},
                      {ControlId::ConnectAntenna, true},   {ControlId::GetFirmwareVersion, true},
                      {ControlId::OpenFirmwareFile, true}, {ControlId::StartDownloading, false},
                      {ControlId::StopDownloading, false}};
// During a download Stop Downloading is the only button left on, which keeps the port and the file
// from being closed by hand under it.
const Buttons StartRow = {{ControlId::OpenComm, false},         {ControlId::CloseComm, false},
                          {ControlId::ConnectAntenna, false},   {ControlId::GetFirmwareVersion, false},
                          {ControlId::OpenFirmwareFile, false}, {ControlId::CloseFirmwareFile, false},
                          {ControlId::StartDownloading, false}, {ControlId::StopDownloading, true}};
// After a stop the way on is Connect Antenna or Close Comm. The same row is expected when the
// controller itself gives up because the file cannot be read or has changed.
const Buttons StopRow = {{ControlId::OpenComm, false},         {ControlId::CloseComm, true},
                         {ControlId::ConnectAntenna, true},    {ControlId::GetFirmwareVersion, false},
                         {ControlId::OpenFirmwareFile, false}, {ControlId::CloseFirmwareFile, false},
                         {ControlId::StartDownloading, false}, {ControlId::StopDownloading, false}};
// Differs from the row for a stop in Connect Antenna, which is off here: a lost port has to be
// closed and opened again first.
const Buttons LostRow = {{ControlId::OpenComm, false},         {ControlId::CloseComm, true},
                         {ControlId::ConnectAntenna, false},   {ControlId::GetFirmwareVersion, false},
                         {ControlId::OpenFirmwareFile, false}, {ControlId::CloseFirmwareFile, false},
                         {ControlId::StartDownloading, false}, {ControlId::StopDownloading, false}};
const Buttons UpgradeEndRow = {{ControlId::CloseComm, true}, {ControlId::StopDownloading, false}};

const char* const WrongFile = "Please select the correct firmware file!";
const char* const Unreadable = "The firmware file cannot be read, download stopped!";
const char* const LinkLost =
    "The connection to the antenna was lost! Check the cable, then press Close Comm and Open Comm.";

// A controller wired to a recording window and port, as the main window wires it.
struct Rig {
    // Every test starts with the port opened and ready but the antenna not yet connected.
    Rig() {
        Controller.Initialize();
        Controller.PortOpened();
    }

    // Hands a complete reply straight to the controller on the test's own thread, with no
    // assembling of bytes and no queue between.
    void Feed(const ReplyHandoff& reply) { Controller.OnPortReply(reply); }
    // Moves the recorded window's timers through the span and passes each tick to the controller,
    // so a wait of 20 s in a test does not take 20 s.
    void RunFor(milliseconds span) {
        Window.RunFor(span, [this](TimerId id) { Controller.OnTimer(id); });
    }
    void Connect() {
        Controller.OnConnectAntenna();
        Feed(Reply('S', 0));
    }
    // Name and file are set separately because the controller judges them separately; one test
    // gives a name with no open file. Path is kept so that tests can cut or rewrite the file while
    // it is held. Returns false if the file does not open.
    bool OpenImage(const Bytes& bytes, const std::string& name = "K15hostfrimwareV1.bin") {
        Path = Folder.Write(name, bytes);
        Image.SetImageName(name);
        return Image.Open(Path);
    }
    // Connected, file open, download started and its length accepted: block 1 is out.
    bool StartDownload(const Bytes& bytes) {
        // The order matters: the S reply comes first, the image must be open before the start, and
        // the C reply is what sends block 1. False means the file did not open, so callers assert
        // on the result.
        Connect();
        if (!OpenImage(bytes)) return false;
        Controller.OnStartDownloading();
        Feed(Reply('C', 0));
        return true;
    }
    // Clears what has been recorded, not the state behind it: the controller, the running timers,
    // the clock and the progress bar go on as they were. Times read from frames after this still
    // count from the start of the test.
    void Forget() {
        Window.Lines.clear();
        Window.Boxes.clear();
        Window.TakeEnabled();
        Port.Frames.clear();
    }

    // Members are built in this order and destroyed in reverse. The window and the port need the
    // clock, and the controller refers to the window, port, image and observers, so it has to come
    // last. The folder comes first so that it is removed only after the image is gone.
    TempFolder Folder;
    std::string Path;
    ManualClock Clock;
    RecordingWindow Window{Clock};
    RecordingPort Port{Clock};
    FirmwareImage Image;
    WindowLog Events{Window};
    UpdateController Controller{Window, Window, Port, Image, Events.Observers};
};

// The parameter is the length of the image in bytes.
class WholeDownload : public ::testing::TestWithParam<uint32_t> {};

// Follows one download from connecting to the success line and checks every frame, line, button
// row and timer on the way. Nothing is sent ahead: each frame after the announcement goes out only
// when the reply to the one before it has come.
TEST_P(WholeDownload, SendsEveryBlockFromItsOffsetAndLogsEveryStep) {
    const uint32_t length = GetParam();
    const Bytes bytes = PatternBytes(length);
    // Rounds up, so a partial block counts as one: 257 bytes make 2 blocks, and 70000 make 274,
    // the last holding 112 bytes.
    const uint32_t blocks = (length + 255) / 256;
    Rig rig;
    ASSERT_TRUE(rig.Folder.Ok());

    rig.Controller.OnConnectAntenna();
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], ConnectFrame()));
    EXPECT_EQ(rig.Window.TakeEnabled(), ConnectRow);
    rig.Feed(Reply('S', 0));
    EXPECT_EQ(rig.Window.Lines, (std::vector{Blue("Trying to connect to the antenna..."),
                                             Blue("Antenna is connected succeed!")}));
    EXPECT_EQ(rig.Window.TakeEnabled(), SRow);
    ASSERT_TRUE(rig.OpenImage(bytes));
    // Drops the connect frame from the record. The announcement then has index 0 and block n has
    // index n, which the counts below rely on.
    rig.Forget();

    rig.Controller.OnStartDownloading();
    EXPECT_EQ(rig.Window.Boxes,
              (std::vector<ShownBox>{{"Don't turn off the power supply during the system upgrading!",
                                      "Warning", BoxKind::Warning}}));
    EXPECT_EQ(rig.Window.TakeEnabled(), StartRow);
    EXPECT_EQ(rig.Window.ProgressMaximum, blocks);
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    // The frame sent before this one was the connect frame, so bytes 140 to 267 are still its 0xAA
    // filling.
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], AnnounceFrame(length, ConnectFrame())));
    std::vector<LoggedLine> expected = {
        Blue("File length: " + std::to_string(length) + " Bytes"),
        Blue("The length of the frimware file is being transmitted. "),
    };

    rig.Feed(Reply('C', 0));
    expected.push_back(Blue("System synchronization success, start downloading firmware!"));
    uint32_t sent = 0;
    for (uint32_t block = 1; block <= blocks; ++block) {
        SCOPED_TRACE(::testing::Message() << "block " << block);
        // The announcement plus the blocks sent so far. It must be exact: a larger count would
        // mean that a block went out before the last one was acknowledged.
        ASSERT_EQ(rig.Port.Frames.size(), block + 1);
        // Blocks are numbered from 1. For 257 bytes, block 2 starts at offset 256 and has min(256,
        // 1) = 1 byte.
        const uint32_t offset = (block - 1) * 256;
        const uint32_t size = std::min<uint32_t>(256, length - offset);
        EXPECT_TRUE(SameFrame(rig.Port.Frames.back(), DataFrame(block, bytes.data() + offset, size)));
        EXPECT_EQ(rig.Window.PeriodOf(TimerId::Retry), 2000ms);
        // The acknowledgement must name the block just sent. It logs the total, moves the bar and
        // sends the next block or, after the last one, the end frame.
        rig.Feed(Reply('D', static_cast<int32_t>(block)));
        sent += size;
        expected.push_back(Blue("Have been downloaded: " + std::to_string(sent) + " Bytes"));
        EXPECT_EQ(rig.Window.ProgressPosition, static_cast<int>(block));
    }
    EXPECT_EQ(sent, length);
    // The announcement, all the blocks and the end frame.
    ASSERT_EQ(rig.Port.Frames.size(), blocks + 2);
    EXPECT_TRUE(SameFrame(rig.Port.Frames.back(), EndFrame()));

    // The end frame carries block number 0, and the reply to it must name that same number.
    rig.Feed(Reply('E', 0));
    expected.push_back(Blue("Firmware downloading completion,system is being upgraded..."));
    EXPECT_FALSE(rig.Image.IsOpen());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    EXPECT_EQ(rig.Window.PeriodOf(TimerId::Upgrade), 10ms);
    EXPECT_EQ(rig.Window.ProgressMaximum, 499u);
    EXPECT_EQ(rig.Window.ProgressPosition, 0);

    // 500 ticks of 10 ms. The bar is one behind the tick count, standing at 499 after tick 500,
    // and it is tick 501 that ends the upgrade. Shortening this wait would no longer show that
    // success is not reported early.
    rig.RunFor(5000ms);
    EXPECT_EQ(rig.Window.ProgressPosition, 499);
    EXPECT_EQ(rig.Window.Lines, expected) << "no success before tick 501";
    rig.RunFor(10ms);
    expected.push_back(Blue("System upgrade success!!!"));
    EXPECT_EQ(rig.Window.Lines, expected);
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Upgrade));
    rig.Window.TakeEnabled();
    // Long enough for many ticks of either timer, had one been left running.
    rig.RunFor(20s);
    EXPECT_EQ(rig.Window.Lines, expected);
    EXPECT_EQ(rig.Port.Frames.size(), blocks + 2) << "nothing more goes out";
    // The counts are not cleared by Forget, so this covers every write since the rig was made, the
    // connect frame included.
    EXPECT_TRUE(
        std::all_of(rig.Port.Counts.begin(), rig.Port.Counts.end(), [](int32_t c) { return c == 272; }));
}

// A single byte, one full block, one byte over, two full blocks, and a length where both the byte
// count and the block number no longer fit their lowest byte: 70000 bytes also exceed 16 bits, and
// 274 blocks exceed 255.
INSTANTIATE_TEST_SUITE_P(ImageLengths, WholeDownload, ::testing::Values(1u, 256u, 257u, 512u, 70000u));

// The whole exchange again with the other language in force. The 300 bytes make blocks of 256 and
// 44, so the totals logged are 256 and 300, and 6 s is more than the 5.01 s the upgrade takes.
TEST(UpdateController, RunsADownloadInChinese) {
    SetLanguageInForce(Language::Chinese);
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(300)));
    rig.Feed(Reply('D', 1));
    rig.Feed(Reply('D', 2));
    rig.Feed(Reply('E', 0));
    rig.RunFor(6s);
    // The recorded texts are finished strings by now, so English can be put back before they are
    // compared.
    SetLanguageInForce(Language::English);
    EXPECT_EQ(rig.Window.Boxes,
              (std::vector<ShownBox>{{"系统在升级的过程中，请勿关闭电源！", "警告", BoxKind::Warning}}));
    EXPECT_EQ(rig.Window.Lines, (std::vector{
                                    Blue("正在尝试与天线联系！"),
                                    Blue("天线主机连接成功！"),
                                    Blue("文件长度：300 字节"),
                                    Blue("正在传输文件长度"),
                                    Blue("系统同步成功，开始下载固件！"),
                                    Blue("已下载完成：256 字节"),
                                    Blue("已下载完成：300 字节"),
                                    Blue("固件下载完成，系统正在升级......"),
                                    Blue("系统升级成功！！！"),
                                }));
}

// With no reply the last frame is repeated every 2 s without limit, and only each fourth repeat is
// reported. One round is therefore 6 s of silence and a line at 8 s.
TEST(UpdateControllerRetry, ResendsEveryTwoSecondsAndComplainsEveryFourthTick) {
    Rig rig;
    rig.Controller.OnConnectAntenna();
    rig.Window.Lines.clear();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        rig.RunFor(6s);
        EXPECT_TRUE(rig.Window.Lines.empty());
        rig.RunFor(2s);
        EXPECT_EQ(rig.Window.Lines, std::vector{Red("Antenna system without response...!")});
        rig.Window.Lines.clear();
    }
    // The first frame at 0 s and twelve repeats over 24 s; the repeats that log a line send the
    // frame as well.
    ASSERT_EQ(rig.Port.Frames.size(), 13u);
    for (size_t i = 0; i < rig.Port.Frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.Port.Frames[i].At, milliseconds(2000 * i));
        EXPECT_TRUE(SameFrame(rig.Port.Frames[i], ConnectFrame()));
    }
}

// An F reply with argument -1 repeats the current frame at once and restarts both the 2 s period
// and the count towards the next complaint.
TEST(UpdateControllerRetry, AnFReplyResendsAtOnceAndStartsTheScheduleOver) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(600)));
    rig.RunFor(5s);  // two silent resends of block 1
    rig.Forget();
    rig.Feed(Reply('F', -1));
    EXPECT_EQ(rig.Window.Lines, std::vector{Red("CRC check error!")});
    // The F reply came at 5 s, so the ticks fall at 7, 9 and 11 s and the complaint at 13 s. Had
    // the count gone on from the two earlier repeats, the complaint would have come at 9 s, inside
    // this wait.
    rig.RunFor(6s);
    EXPECT_EQ(rig.Window.Lines.size(), 1u);
    rig.RunFor(2s);
    EXPECT_EQ(rig.Window.Lines.back(), Red("Antenna system without response...!"));
    ASSERT_EQ(rig.Port.Frames.size(), 5u);
    const Bytes bytes = PatternBytes(600);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.Port.Frames[i].At, 5000ms + milliseconds(2000 * i));
        EXPECT_TRUE(SameFrame(rig.Port.Frames[i], DataFrame(1, bytes.data(), 256)));
    }
}

// A reply that fails its checksum is treated as if it had not come. That differs from a good reply
// that fits nothing, which does stop the retries.
TEST(UpdateControllerRetry, ABadChecksumLeavesTheScheduleRunning) {
    Rig rig;
    rig.Controller.OnConnectAntenna();
    rig.Forget();
    rig.RunFor(1s);
    // Flips one bit at a time in the checked bytes, 0 to 9, and in byte 10, the first byte of the
    // checksum itself.
    for (size_t byte : {0u, 4u, 5u, 9u, 10u}) {
        ReplyHandoff corrupt = Reply('S', 0);
        corrupt[byte] ^= 0x40;
        rig.Feed(corrupt);
    }
    EXPECT_TRUE(rig.Window.Lines.empty());
    EXPECT_TRUE(rig.Window.TakeEnabled().empty());
    rig.RunFor(1s);
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    // The repeat comes 2 s after the first frame. A schedule restarted by the bad replies at 1 s
    // would have put it at 3000 ms.
    EXPECT_EQ(rig.Port.Frames[0].At, 2000ms);
}

// Once the port is not ready, a retry already scheduled sends nothing and logs nothing, and the
// timer is no longer running by the end of the wait.
TEST(UpdateControllerRetry, StopsWhenThePortIsNoLongerReady) {
    Rig rig;
    rig.Controller.OnConnectAntenna();
    rig.Controller.SetPortReady(false);
    rig.Forget();
    rig.RunFor(10s);
    EXPECT_TRUE(rig.Port.Frames.empty());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    EXPECT_TRUE(rig.Window.Lines.empty());
}

// The figures a front end without a window reports: acknowledged bytes, the
// announced length, and every reply and resend counted where it happens.
TEST(UpdateControllerCounts, FollowTheExchangeAsItHappens) {
    // The port is opened and the connection made by the rig, so the counts include the S and C
    // replies that StartDownload feeds, not just what this test feeds itself.
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(600)));  // S and C so far
    EXPECT_EQ(rig.Controller.ImageBytes(), 600u);
    EXPECT_EQ(rig.Controller.BytesAcknowledged(), 0u);
    rig.RunFor(4s);            // two silent resends of block 1
    rig.Feed(Reply('F', -1));  // one more, at once
    ReplyHandoff corrupt = Reply('D', 1);
    corrupt[5] ^= 0x40;
    rig.Feed(corrupt);  // not counted: its checksum fails
    rig.Feed(Reply('D', 1));
    EXPECT_EQ(rig.Controller.BytesAcknowledged(), 256u);
    rig.Feed(Reply('D', 1));  // valid, but matches no row
    const UpdateController::ExchangeCounts& counts = rig.Controller.Counts();
    // S, C, F and D twice. The second D counts because its checksum is good, although it
    // acknowledges nothing new and leaves the byte count at 256.
    EXPECT_EQ(counts.ValidReplies, 5u);
    // Two repeats from the timer at 2 s and 4 s, and one from the F reply.
    EXPECT_EQ(counts.Resends, 3u);
    EXPECT_EQ(counts.FReplies, 1u);
}

// The antenna has been heard, so the frame is not repeated, but neither the log, the buttons, the
// bar nor the block number moves. The exchange then waits without a time limit for the right
// reply.
TEST(UpdateControllerReplies, AGoodReplyThatMatchesNoRowStopsTheRetriesAndNothingElse) {
    struct Row {
        const char* Name;
        ReplyHandoff Reply;
    };
    // Block 2 is out when each of these arrives, so only a D with argument 2 would fit. The other
    // letters fail on an argument, and the last three rows on the letter or the separator.
    const Row rows[] = {
        {"S with an argument", Reply('S', 1)},      {"V with an argument", Reply('V', 2, 123)},
        {"F with argument 0", Reply('F', 0)},       {"C with an argument", Reply('C', 2)},
        {"D of the previous block", Reply('D', 1)}, {"D of the next block", Reply('D', 3)},
        {"E of another block", Reply('E', 0)},      {"unknown letter", Reply('X', 0)},
        {"lower-case letter", Reply('d', 2)},       {"another separator", WithSeparator(Reply('D', 2), '*')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Rig rig;
        ASSERT_TRUE(rig.StartDownload(PatternBytes(1000)));
        rig.Feed(Reply('D', 1));  // block 2 is out
        rig.Forget();
        rig.Feed(row.Reply);
        EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
        EXPECT_TRUE(rig.Window.Lines.empty());
        EXPECT_TRUE(rig.Window.TakeEnabled().empty());
        EXPECT_EQ(rig.Window.ProgressPosition, 1);
        rig.RunFor(10s);
        EXPECT_TRUE(rig.Port.Frames.empty());
        // The download goes on once the right reply comes.
        rig.Feed(Reply('D', 2));
        ASSERT_EQ(rig.Port.Frames.size(), 1u);
        // Byte 8 is the lowest byte of the block number: the download moved from block 2 to block
        // 3, skipping and repeating nothing.
        EXPECT_EQ(rig.Port.Frames[0].Bytes[8], 3);
    }
}

// An S reply is accepted at any point while the port is ready. It shows the connected state and
// stops the retries, but it neither sends a block nor restarts the download.
TEST(UpdateControllerReplies, AnOutOfTurnSLogsTheConnectionInTheMiddleOfADownload) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(1000)));
    rig.Forget();
    rig.Feed(Reply('S', 0));
    EXPECT_EQ(rig.Window.Lines, std::vector{Blue("Antenna is connected succeed!")});
    EXPECT_EQ(rig.Window.TakeEnabled(), SRow);
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    EXPECT_TRUE(rig.Port.Frames.empty());
}

// A C reply steps to the next block whatever the current one is. At the start that is from 0 to 1;
// here block 2 is out, so block 3 goes, from offset 512, without block 2 having been acknowledged.
TEST(UpdateControllerReplies, AnOutOfTurnCSendsTheBlockAfterTheCurrentOne) {
    Rig rig;
    const Bytes bytes = PatternBytes(1000);
    ASSERT_TRUE(rig.StartDownload(bytes));
    rig.Feed(Reply('D', 1));
    rig.Forget();
    rig.Feed(Reply('C', 0));
    EXPECT_EQ(rig.Window.Lines,
              std::vector{Blue("System synchronization success, start downloading firmware!")});
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], DataFrame(3, bytes.data() + 512, 256)));
}

// The whole part and the remainder of a division by 100 are printed without padding: 105 gives 1
// and 5, shown as "1.5", and 7 gives "0.7". The largest 32-bit value shows that the number is
// treated as unsigned.
TEST(UpdateControllerReplies, ShowsTheVersionAsHundredthsWithoutLeadingZeros) {
    const std::pair<uint32_t, const char*> rows[] = {
        {123, "1.23"}, {105, "1.5"}, {7, "0.7"}, {0, "0.0"}, {100, "1.0"}, {4294967295u, "42949672.95"},
    };
    for (const auto& [version, shown] : rows) {
        SCOPED_TRACE(version);
        Rig rig;
        rig.Connect();
        rig.Forget();
        rig.Controller.OnGetFirmwareVersion();
        ASSERT_EQ(rig.Port.Frames.size(), 1u);
        EXPECT_TRUE(SameFrame(rig.Port.Frames[0], QueryFrame()));
        EXPECT_TRUE(rig.Window.Lines.empty());
        EXPECT_TRUE(rig.Window.TakeEnabled().empty());
        EXPECT_EQ(rig.Window.PeriodOf(TimerId::Retry), 2000ms);
        // The version travels in a field of its own; the argument must be 0 for the reply to be
        // accepted.
        rig.Feed(Reply('V', 0, version));
        EXPECT_EQ(rig.Window.Lines, std::vector{Blue(std::string("Current Firmware version:") + shown)});
        EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    }
}

// The first E reply is 300 ticks in the past when the second one comes. The upgrade starts again
// from 0 and needs its full 501 ticks, so success is not reported at the time the first run would
// have ended.
TEST(UpdateControllerReplies, ASecondERestartsTheAnimation) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(10)));
    rig.Feed(Reply('D', 1));
    rig.Feed(Reply('E', 0));
    rig.RunFor(3s);
    EXPECT_EQ(rig.Window.ProgressPosition, 299);
    rig.Feed(Reply('E', 0));
    EXPECT_EQ(rig.Window.ProgressPosition, 0);
    rig.Window.Lines.clear();
    rig.Window.TakeEnabled();
    rig.RunFor(5000ms);
    EXPECT_TRUE(rig.Window.Lines.empty());
    rig.RunFor(10ms);
    EXPECT_EQ(rig.Window.Lines, std::vector{Blue("System upgrade success!!!")});
    EXPECT_EQ(rig.Window.TakeEnabled(), UpgradeEndRow);
}

// All three commands ask the port itself whether it is open and stop at the box. The image stays
// open, so the user can open the port and go on without choosing the file again.
TEST(UpdateControllerCommands, RefuseWithABoxWhileThePortIsClosed) {
    const std::pair<const char*, void (UpdateController::*)()> commands[] = {
        {"Connect Antenna", &UpdateController::OnConnectAntenna},
        {"Get Firmware version", &UpdateController::OnGetFirmwareVersion},
        {"Start Downloading", &UpdateController::OnStartDownloading},
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        Rig rig;
        ASSERT_TRUE(rig.OpenImage(PatternBytes(10)));
        // Only the port is closed here; the controller was told that it is ready. The refusal
        // therefore has to come from the port's own state.
        rig.Port.Open = false;
        (rig.Controller.*command)();
        EXPECT_EQ(rig.Window.Boxes,
                  (std::vector<ShownBox>{{"Please open the serial port first!", "Error", BoxKind::Error}}));
        EXPECT_TRUE(rig.Window.Lines.empty());
        EXPECT_TRUE(rig.Window.TakeEnabled().empty());
        EXPECT_TRUE(rig.Port.Frames.empty());
        EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
        EXPECT_TRUE(rig.Image.IsOpen());
    }
}

// Open but not ready is a case apart from closed: the command logs and switches buttons as usual,
// but no frame goes out and no retry is started.
TEST(UpdateControllerCommands, ConnectWhileThePortIsNotReadyLogsButSendsNothing) {
    Rig rig;
    rig.Controller.SetPortReady(false);
    rig.Controller.OnConnectAntenna();
    EXPECT_EQ(rig.Window.Lines, std::vector{Blue("Trying to connect to the antenna...")});
    EXPECT_EQ(rig.Window.TakeEnabled(), ConnectRow);
    EXPECT_TRUE(rig.Port.Frames.empty());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
}

// The name is judged against the product chosen in the window. The first refusal closes the file
// but keeps the name, so a second attempt is refused for the same reason and not for want of an
// open file.
TEST(UpdateControllerStart, RefusesAFileOfAnotherProductEveryTime) {
    Rig rig;
    rig.Connect();
    rig.Window.Product = 2;
    ASSERT_TRUE(rig.OpenImage(PatternBytes(300), "K25hostfrimwareV1.bin"));
    rig.Forget();
    rig.Controller.OnStartDownloading();
    EXPECT_FALSE(rig.Image.IsOpen());
    rig.Controller.OnStartDownloading();
    EXPECT_EQ(rig.Window.Lines, (std::vector{Red(WrongFile), Red(WrongFile)}));
    EXPECT_TRUE(rig.Window.Boxes.empty());
    EXPECT_TRUE(rig.Window.TakeEnabled().empty());
    EXPECT_TRUE(rig.Port.Frames.empty());
}

// The order decides which message is shown: a name that does not fit gives the red line, and only
// with a fitting name is a file that is not open reported in the box.
TEST(UpdateControllerStart, TestsTheNameBeforeTheOpenFile) {
    Rig rig;
    rig.Connect();
    rig.Forget();
    rig.Controller.OnStartDownloading();  // no file ever chosen: the empty name fails
    EXPECT_EQ(rig.Window.Lines, std::vector{Red(WrongFile)});
    EXPECT_TRUE(rig.Window.Boxes.empty());

    rig.Forget();
    rig.Image.SetImageName("K15hostfrimwareV7.bin");  // chosen, but it did not open
    rig.Controller.OnStartDownloading();
    EXPECT_TRUE(rig.Window.Lines.empty());
    EXPECT_EQ(rig.Window.Boxes,
              (std::vector<ShownBox>{{"Please open the firmware file first!", "Error", BoxKind::Error}}));
    EXPECT_TRUE(rig.Window.TakeEnabled().empty());
    EXPECT_TRUE(rig.Port.Frames.empty());
}

// The announcement has 32 bits for the length, so 4 GiB is the first length that does not fit. Cut
// to 32 bits, 4 GiB and 256 bytes would be announced as 256, a single block. A refused file is
// closed and nothing is sent.
TEST(UpdateControllerStart, RefusesAnEmptyFileAndOneTooLongToAnnounce) {
    const std::string tooLarge = "Firmware file too large to download (4 GiB or more): K15hostfrimwareV1.bin";
    const std::tuple<const char*, uint64_t, std::string> rows[] = {
        {"empty", 0, WrongFile},
        {"4 GiB", uint64_t{1} << 32, tooLarge},
        {"4 GiB and a block, which would wrap to 256", (uint64_t{1} << 32) + 256, tooLarge},
    };
    for (const auto& [name, length, line] : rows) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.Connect();
        rig.Forget();
        // A sparse file gives these lengths without writing 4 GiB to disk.
        const std::string path = rig.Folder.WriteSparse("K15hostfrimwareV1.bin", length);
        rig.Image.SetImageName("K15hostfrimwareV1.bin");
        ASSERT_TRUE(rig.Image.Open(path));
        rig.Controller.OnStartDownloading();
        EXPECT_EQ(rig.Window.Lines, std::vector{Red(line)});
        EXPECT_FALSE(rig.Image.IsOpen());
        EXPECT_TRUE(rig.Window.Boxes.empty());
        EXPECT_TRUE(rig.Window.TakeEnabled().empty());
        EXPECT_TRUE(rig.Port.Frames.empty());
    }
}

// The first three lengths lie around the 16-bit limit: a range kept in 16 bits would show 65536
// blocks as 0. The last one checks the rounding: 0xFFFFFFFF + 255 wraps to 254 in 32 bits, which
// would give 0 blocks in place of 16777216.
TEST(UpdateControllerStart, SetsTheProgressRangeToTheWholeBlockCount) {
    const std::pair<uint64_t, uint32_t> rows[] = {
        {256ull * 65535, 65535},
        {256ull * 65536, 65536},
        {256ull * 65536 + 1, 65537},
        {0xFFFFFFFFull, 16777216},  // the last block of 255 bytes
    };
    for (const auto& [length, maximum] : rows) {
        SCOPED_TRACE(length);
        Rig rig;
        rig.Connect();
        rig.Image.SetImageName("K15hostfrimwareV1.bin");
        ASSERT_TRUE(rig.Image.Open(rig.Folder.WriteSparse("K15hostfrimwareV1.bin", length)));
        rig.Forget();
        rig.Controller.OnStartDownloading();
        EXPECT_EQ(rig.Window.ProgressMaximum, maximum);
        EXPECT_EQ(rig.Window.Lines.at(0), Blue("File length: " + std::to_string(length) + " Bytes"));
        ASSERT_EQ(rig.Port.Frames.size(), 1u);
        EXPECT_EQ(GetUint32Le(&rig.Port.Frames[0].Bytes[12]), length);
    }
}

// Stopping closes the file, ends the retries, sends the last frame once more and leaves the port
// not ready, which is why even fitting replies are dropped afterwards. Unlike a port made not
// ready from outside, this one is taken up again by Connect Antenna.
TEST(UpdateControllerStop, HaltsTheDownloadAndDropsEveryLaterReply) {
    Rig rig;
    const Bytes bytes = PatternBytes(1000);
    ASSERT_TRUE(rig.StartDownload(bytes));
    rig.Feed(Reply('D', 1));
    rig.Forget();

    rig.Controller.OnStopDownloading();
    EXPECT_FALSE(rig.Image.IsOpen());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    EXPECT_EQ(rig.Window.TakeEnabled(), StopRow);
    EXPECT_EQ(rig.Window.Lines, std::vector{Blue("Stop download firmware file!")});
    ASSERT_EQ(rig.Port.Frames.size(), 1u) << "the last frame goes out once more";
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], DataFrame(2, bytes.data() + 256, 256)));
    EXPECT_FALSE(rig.Controller.PortReady());

    rig.Forget();
    // Each of these would fit some step of the exchange: D names the block that was out, and the F
    // argument is the accepted one.
    for (const auto& reply : {Reply('D', 2), Reply('S', 0), Reply('F', -1), Reply('C', 0), Reply('E', 0)})
        rig.Feed(reply);
    rig.RunFor(20s);
    EXPECT_TRUE(rig.Window.Lines.empty());
    EXPECT_TRUE(rig.Window.TakeEnabled().empty());
    EXPECT_TRUE(rig.Port.Frames.empty());
    // The bar stays where the last acknowledged block left it; stopping does not reset it.
    EXPECT_EQ(rig.Window.ProgressPosition, 1);

    // Connect Antenna takes the open port up again.
    rig.Connect();
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], ConnectFrame()));
    EXPECT_EQ(rig.Window.Lines, (std::vector{Blue("Trying to connect to the antenna..."),
                                             Blue("Antenna is connected succeed!")}));
    EXPECT_TRUE(rig.Controller.PortReady());
}

// The other way out of a stop, through the port's buttons. The second download must begin at block
// 1 again, with nothing left over from the first.
TEST(UpdateControllerStop, ClosingAndReopeningThePortLeadsBackToAWorkingConnection) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(1000)));
    rig.Controller.OnStopDownloading();
    rig.Controller.SetPortReady(false);  // Close Comm
    rig.Controller.PortOpened();         // Open Comm
    rig.Forget();

    rig.Connect();
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], ConnectFrame()));
    EXPECT_EQ(rig.Window.Lines, (std::vector{Blue("Trying to connect to the antenna..."),
                                             Blue("Antenna is connected succeed!")}));

    // Another seed, so that bytes of the first image turning up in the second download would be
    // noticed.
    const Bytes bytes = PatternBytes(300, 99);
    ASSERT_TRUE(rig.OpenImage(bytes));
    rig.Forget();
    rig.Controller.OnStartDownloading();
    rig.Feed(Reply('C', 0));
    rig.Feed(Reply('D', 1));
    ASSERT_EQ(rig.Port.Frames.size(), 3u);
    EXPECT_TRUE(SameFrame(rig.Port.Frames[0], AnnounceFrame(300, ConnectFrame())));
    // Index 0 is the announcement, 1 is block 1 and 2 is block 2, which holds the remaining 300 -
    // 256 = 44 bytes.
    EXPECT_TRUE(SameFrame(rig.Port.Frames[2], DataFrame(2, bytes.data() + 256, 44)));
}

// The timer of the upgrade has to stop as well; otherwise the success line would still appear
// about 4 s after the stop.
TEST(UpdateControllerStop, StopsTheUpgradeAnimation) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(10)));
    rig.Feed(Reply('D', 1));
    rig.Feed(Reply('E', 0));
    rig.RunFor(1s);
    rig.Controller.OnStopDownloading();
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Upgrade));
    rig.Window.Lines.clear();
    rig.RunFor(10s);
    EXPECT_TRUE(rig.Window.Lines.empty());
}

// Block 3 can no longer be read in full. With 600 bytes left there are still 88 of its bytes, but
// a partial block is not sent either. The buttons end up as after a stop, though here the last
// frame is not repeated.
TEST(UpdateControllerFileFault, AFileCutShortStopsTheDownloadWithoutSending) {
    if (!test::HeldFilesCanBeCut) GTEST_SKIP() << "this system keeps a held file from being cut";
    for (const uintmax_t cutTo : {600, 512, 300, 0}) {
        SCOPED_TRACE(cutTo);
        Rig rig;
        ASSERT_TRUE(rig.StartDownload(PatternBytes(1000)));
        // Block 2 goes out before the file is cut, so its acknowledgement below is still logged as
        // 512 bytes before the read of block 3 fails.
        rig.Feed(Reply('D', 1));
        std::filesystem::resize_file(rig.Path, cutTo);
        rig.Forget();

        rig.Feed(Reply('D', 2));  // block 3 lies at 512..767
        EXPECT_EQ(rig.Window.Lines, (std::vector{Blue("Have been downloaded: 512 Bytes"), Red(Unreadable)}));
        EXPECT_TRUE(rig.Port.Frames.empty());
        EXPECT_FALSE(rig.Image.IsOpen());
        EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
        EXPECT_EQ(rig.Window.TakeEnabled(), StopRow);

        rig.Forget();
        rig.Feed(Reply('D', 3));
        rig.RunFor(10s);
        EXPECT_TRUE(rig.Window.Lines.empty());
        EXPECT_TRUE(rig.Port.Frames.empty());
    }
}

// The end of the image is never announced for bytes other than those meant:
// a file written to since it was opened (the window), or blocks whose digest
// differs from the one expected (pellor-flash, which checked the file first).
TEST(UpdateControllerFileFault, AChangedImageIsNeverAnnouncedComplete) {
    // 600 bytes are three blocks of 256, 256 and 88, so the check made at the end falls after the
    // third acknowledgement.
    const Bytes original = PatternBytes(600);
    const Bytes other = PatternBytes(600, 7);
    const auto digestOf = [](const Bytes& bytes) {
        Sha256 digest;
        digest.Update(bytes.data(), bytes.size());
        return digest.Finish();
    };
    struct Case {
        const char* Name;
        std::optional<Sha256::Digest> Expected;
        bool Rewrite;  // written to in place after block 1 went out
    };
    const Case cases[] = {
        {"written to, no digest", std::nullopt, true},
        {"digest of other bytes", digestOf(other), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Where a held file keeps writers out (Windows), it cannot change.
        if (c.Rewrite && !test::HeldFilesCanBeCut) continue;
        Rig rig;
        // Has to be set before the download starts, as the blocks are measured against it; with no
        // digest only a change of the file itself can be noticed.
        rig.Controller.ExpectDigest(c.Expected);
        ASSERT_TRUE(rig.StartDownload(original));
        if (c.Rewrite) {
            // A moment later, so that the modification time moves.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Opened for reading and writing, the file is not cut, so its length stays 600. The
            // ten bytes written belong to block 1, which has already been sent: all the bytes sent
            // are the original ones, and it is the change to the file that must be noticed. The
            // stream closes at the end of this block, which writes the bytes out.
            std::fstream file(rig.Path, std::ios::in | std::ios::out | std::ios::binary);
            file.write(reinterpret_cast<const char*>(other.data()), 10);
        }
        rig.Feed(Reply('D', 1));
        rig.Feed(Reply('D', 2));
        rig.Forget();
        // The last block is acknowledged and logged as usual, and only then is the end frame held
        // back, with the buttons left as after a stop.
        rig.Feed(Reply('D', 3));
        EXPECT_EQ(
            rig.Window.Lines,
            (std::vector{Blue("Have been downloaded: 600 Bytes"),
                         Red("The firmware file changed during the download; the antenna was not told the "
                             "image is complete. Open the file and download again.")}));
        EXPECT_TRUE(rig.Port.Frames.empty());
        EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
        EXPECT_EQ(rig.Window.TakeEnabled(), StopRow);
    }
    // The digest of the bytes sent: the end goes out.
    Rig rig;
    // Shows that the refusal above comes from the differing digest and not from having set one.
    rig.Controller.ExpectDigest(digestOf(original));
    ASSERT_TRUE(rig.StartDownload(original));
    rig.Feed(Reply('D', 1));
    rig.Feed(Reply('D', 2));
    rig.Forget();
    rig.Feed(Reply('D', 3));
    ASSERT_EQ(rig.Port.Frames.size(), 1u);
    EXPECT_EQ(rig.Port.Frames[0].Bytes[7], static_cast<uint8_t>(CommandCode::EndOfImage));
}

// Close Comm and Exit make the port not ready before closing it; what the
// close still hands over changes nothing.
TEST(UpdateControllerReplies, RepliesWhileThePortIsNotReadyChangeNothing) {
    // The replies are chosen to fit the state exactly, with block 1 out: E with argument 1 would
    // start the upgrade if the port were ready. Nothing but the port's state can be what holds
    // them back.
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(1000)));
    rig.Controller.SetPortReady(false);
    rig.Forget();
    for (const auto& reply : {Reply('S', 0), Reply('F', -1), Reply('D', 1), Reply('C', 0), Reply('E', 1)})
        rig.Feed(reply);
    EXPECT_TRUE(rig.Window.Lines.empty());
    EXPECT_TRUE(rig.Window.TakeEnabled().empty());
    EXPECT_TRUE(rig.Port.Frames.empty());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Upgrade));
}

// Once the antenna has confirmed the image it reprograms itself: a late C,
// D or F reply neither cuts the animation short nor reports a failure, and
// after the success line a stray C reads nothing from the closed file.
TEST(UpdateControllerReplies, LateRepliesLeaveTheConfirmedImageAlone) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(300)));
    rig.Feed(Reply('D', 1));
    rig.Feed(Reply('D', 2));
    rig.Feed(Reply('E', 0));
    rig.RunFor(1s);
    rig.Forget();
    // The current block number is 0 after the end frame, so D with argument 0 would fit it; D with
    // 2 is a late answer to the last block.
    for (const auto& reply : {Reply('C', 0), Reply('D', 0), Reply('D', 2), Reply('F', -1)}) rig.Feed(reply);
    EXPECT_TRUE(rig.Port.Frames.empty());
    EXPECT_TRUE(rig.Window.Lines.empty());
    EXPECT_TRUE(rig.Window.TakeEnabled().empty());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    EXPECT_TRUE(rig.Controller.UpdateInProgress());

    // With the 1 s above this makes 6 s, past the 5.01 s the upgrade takes. Had a late reply
    // restarted it, the remaining 5 s would be 10 ms too short.
    rig.RunFor(5s);
    EXPECT_EQ(rig.Window.Lines, std::vector{Blue("System upgrade success!!!")});
    EXPECT_EQ(rig.Window.TakeEnabled(), UpgradeEndRow);
    EXPECT_FALSE(rig.Controller.UpdateInProgress());

    rig.Forget();
    rig.Feed(Reply('C', 0));
    rig.Feed(Reply('D', 0));
    EXPECT_TRUE(rig.Port.Frames.empty());
    EXPECT_TRUE(rig.Window.Lines.empty());
}

// Losing the port closes the file and ends the retries like a stop, but no last frame is sent,
// since there is nothing to send it through. The message is logged once however often the loss is
// reported.
TEST(UpdateControllerPortLost, StopsTheDownloadSendingNothingAndLeavesCloseComm) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(1000)));
    rig.Feed(Reply('D', 1));
    rig.Forget();

    rig.Controller.OnPortLost();
    rig.Controller.OnPortLost();  // said once
    EXPECT_EQ(rig.Window.Lines, std::vector{Red(LinkLost)});
    EXPECT_EQ(rig.Window.TakeEnabled(), LostRow);
    EXPECT_FALSE(rig.Image.IsOpen());
    EXPECT_FALSE(rig.Window.IsRunning(TimerId::Retry));
    EXPECT_FALSE(rig.Controller.UpdateInProgress());

    rig.Forget();
    rig.Feed(Reply('D', 2));
    // The command still logs its line, yet sends nothing: a lost port is not taken up again by
    // Connect Antenna as a stopped one is.
    rig.Controller.OnConnectAntenna();  // not offered; and it would not send
    rig.RunFor(20s);
    EXPECT_TRUE(rig.Port.Frames.empty());
    EXPECT_EQ(rig.Window.Lines, std::vector{Blue("Trying to connect to the antenna...")});

    // Close Comm and Open Comm lead back.
    rig.Controller.SetPortReady(false);
    // Opening the port is what clears the loss; closing it alone would leave the controller not
    // ready.
    rig.Controller.PortOpened();
    rig.Forget();
    rig.Connect();
    EXPECT_EQ(rig.Port.Frames.size(), 1u);
    EXPECT_EQ(rig.Window.Lines.back(), Blue("Antenna is connected succeed!"));
}

// The image has been confirmed and the antenna needs nothing more from the port, so the loss is
// logged but the upgrade runs on to its success line and still counts as an update in progress.
TEST(UpdateControllerPortLost, DuringTheUpgradeTheAnimationStillEndsInSuccess) {
    Rig rig;
    ASSERT_TRUE(rig.StartDownload(PatternBytes(10)));
    rig.Feed(Reply('D', 1));
    rig.Feed(Reply('E', 0));
    rig.RunFor(1s);
    rig.Forget();

    rig.Controller.OnPortLost();
    EXPECT_TRUE(rig.Window.IsRunning(TimerId::Upgrade));
    EXPECT_TRUE(rig.Controller.UpdateInProgress());
    rig.RunFor(5s);
    EXPECT_EQ(rig.Window.Lines, (std::vector{Red(LinkLost), Blue("System upgrade success!!!")}));
    EXPECT_EQ(rig.Window.ProgressPosition, 499);
    EXPECT_TRUE(rig.Port.Frames.empty());
    // These are the changes since the last Forget, so both the loss and the end of the upgrade are
    // in them. The end must switch on Close Comm without bringing back Connect Antenna, which the
    // loss switched off.
    const Buttons afterEnd = rig.Window.TakeEnabled();
    EXPECT_EQ(afterEnd.at(ControlId::CloseComm), true);
    EXPECT_EQ(afterEnd.at(ControlId::StopDownloading), false);
    EXPECT_EQ(afterEnd.at(ControlId::ConnectAntenna), false);
}

}  // namespace
}  // namespace pellor
