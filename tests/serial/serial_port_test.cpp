// SerialPort through real pseudo-terminals: the far end is either the test
// itself or pellor-antenna.
#include "serial_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "command_frame.h"
#include "port_names.h"
#include "reply_frame.h"
#include "serial_test_support.h"

namespace pellor::test {
namespace {

// A plain vector lets a test cut a reply at any byte or append it to a longer burst before the far
// end sends it.
std::vector<uint8_t> ReplyBytes(ReplyLetter letter, int32_t argument, uint32_t version = 0) {
    const auto frame = MakeReplyFrame(static_cast<uint8_t>(letter), argument, version);
    return {frame.begin(), frame.end()};
}

// The owner is handed a reply without its marker, so this gives the value to expect in
// Owner.Replies. std::copy checks no bounds: pass one whole frame, as ReplyBytes makes it.
ReplyHandoff HandoffOf(const std::vector<uint8_t>& reply) {
    ReplyHandoff handoff{};
    std::copy(reply.begin() + ReplyMarkerSize, reply.end(), handoff.begin());
    return handoff;
}

// Copies the frame as it stands now, so compare before the next Prepare call changes it.
std::vector<uint8_t> FrameBytes(const CommandFrame& frame) {
    return {frame.Data(), frame.Data() + CommandFrame::Size};
}

// Processor time of the whole process, all threads together. It therefore counts the monitor's
// work, and it stands still while the threads sleep, which wall time would not.
std::chrono::nanoseconds ProcessorTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class SerialPortTest : public ::testing::Test {
protected:
    // The expected box text "Port: 7" in the failed configuration test spells this number out, so
    // the two must change together.
    static constexpr int32_t LinePort = 7;

    // Each test starts with a connect command in Frame. The marker is set here once; the download
    // test then goes on with Prepare calls alone.
    void SetUp() override {
        ASSERT_TRUE(Line.LinkAs(Ports.Path(), LinePort));
        Frame.InitMarker();
        Frame.PrepareConnect();
    }

    // Runs even when an ASSERT has ended the test early, and closes the port while the owner and
    // the far end still exist. Closing a port that is already closed does nothing.
    void TearDown() override { Port.Close(); }

    // As the main window opens a port, with the watched events of a test.
    bool OpenPort(int32_t number, LineEvents watched = {LineEvent::Received, LineEvent::Cts},
                  uint32_t baudRate = 115200) {
        // True means the device was opened, not that it took the settings: a refused setting still
        // returns true and shows up as a box in Owner.Errors.
        return Port.Open(&Owner, number, {.BaudRate = baudRate, .Watched = watched});
    }

    // The monitor purges the line as it starts; a frame that has come through
    // shows it has, so what the far end sends next is kept.
    void StartMonitor(const FarEnd& line) {
        ASSERT_TRUE(Port.BeginMonitor());
        Port.QueueWrite(Frame.Data(), CommandFrame::Size);
        // Receiving the frame also takes it off the line, so a test that later expects silence
        // there is not misled by this one.
        ASSERT_EQ(line.Receive(CommandFrame::Size), FrameBytes(Frame));
    }

    TempFolder Ports;
    // Built from Ports.Path(), so it has to stay below Ports. While it lives, port numbers resolve
    // in this folder alone and the machine's own devices are left out.
    PortsFolderInUse PortsInUse{Ports.Path()};
    FarEnd Line;
    CommandFrame Frame;
    TestOwner Owner;
    // Declared last and so destroyed first, before the Owner it holds a pointer to.
    SerialPort Port;
};

// Goes through the protocol in lockstep, one reply awaited for each command: connect, version,
// length, the data blocks, end of image. The file the antenna wrote is then compared with what was
// sent.
TEST_F(SerialPortTest, WholeDownloadAgainstVirtualAntenna) {
    const std::string imagePath = Ports.Path() + "/received.bin";
    // Replies in pieces behind noise: the monitor must assemble them across reads.
    AntennaProcess antenna(LinkSwitches(Ports.Path(), 21,
                                        {"--image", imagePath, "--firmware-version", "0x01020304", "--split",
                                         "4", "--noise", "3", "--once"}));
    ASSERT_TRUE(antenna.Started());
    const std::vector<std::string> names = ScanPorts();
    EXPECT_NE(std::find(names.begin(), names.end(), "COM21"), names.end());

    ASSERT_TRUE(OpenPort(21));
    ASSERT_TRUE(Port.BeginMonitor());

    // Sends whatever Frame holds at that moment, so the Prepare call comes first; the first
    // exchange sends the connect command left by SetUp.
    const auto exchange = [&](ReplyLetter letter, int32_t argument) -> std::optional<ReplyFields> {
        // Counted before the write, so that the wait is for one more reply and an earlier one
        // cannot satisfy it.
        const size_t before = Owner.Replies.size();
        Port.QueueWrite(Frame.Data(), CommandFrame::Size);
        if (!Owner.PumpUntil([&] { return Owner.Replies.size() > before; })) {
            // ASSERT macros return without a value and cannot be used in a lambda that returns
            // one, hence the recorded failure and the explicit return.
            ADD_FAILURE() << "no reply to command 0x" << std::hex
                          << int(Frame.Data()[CommandFrame::CommandOffset]);
            return std::nullopt;
        }
        const std::optional<ReplyFields> fields = CheckReply(Owner.Replies.back());
        EXPECT_TRUE(fields.has_value());
        if (fields) {
            EXPECT_EQ(fields->Letter, static_cast<uint8_t>(letter));
            EXPECT_EQ(fields->Argument, argument);
        }
        return fields;
    };

    std::vector<uint8_t> image(1000);
    // A fixed seed gives the same image on every run, and random bytes make a swapped or shifted
    // block show in the final comparison.
    std::minstd_rand random(7);
    std::generate(image.begin(), image.end(), [&] { return static_cast<uint8_t>(random()); });

    exchange(ReplyLetter::Connected, 0);
    Frame.PrepareQueryVersion();
    const auto version = exchange(ReplyLetter::Version, 0);
    // A failed exchange gives 0 here, which fails the comparison instead of reading an empty
    // optional.
    EXPECT_EQ(version ? version->Version : 0, 0x01020304u);
    Frame.PrepareAnnounceLength(static_cast<uint32_t>(image.size()));
    exchange(ReplyLetter::LengthAccepted, 0);
    // Rounds up so a short last block is counted. Were BlockSize 300, 1000 bytes would give 1299 /
    // 300 = 4 blocks, the last holding 100 bytes.
    const uint32_t blocks =
        static_cast<uint32_t>((image.size() + CommandFrame::BlockSize - 1) / CommandFrame::BlockSize);
    for (uint32_t block = 1; block <= blocks; ++block) {
        // Blocks are numbered from 1 while offsets start at 0: block 1 starts at byte 0, block 2
        // at BlockSize.
        const size_t from = (block - 1) * CommandFrame::BlockSize;
        Frame.PrepareDataBlock(block, image.data() + from,
                               std::min(CommandFrame::BlockSize, image.size() - from));
        exchange(ReplyLetter::BlockReceived, static_cast<int32_t>(block));
    }
    Frame.PrepareEndOfImage();
    exchange(ReplyLetter::ImageComplete, 0);
    EXPECT_TRUE(Owner.Errors.empty());

    // With --once the antenna exits by itself; waiting for that first means the image file is
    // finished when it is read.
    EXPECT_EQ(antenna.WaitForExit(), 0);
    EXPECT_EQ(ReadWholeFile(imagePath), image);
}

TEST_F(SerialPortTest, CloseWhileMonitorBlockedHandingOverReply) {
    ASSERT_TRUE(OpenPort(LinePort));
    StartMonitor(Line);
    const std::vector<uint8_t> reply = ReplyBytes(ReplyLetter::Connected, 0);
    Line.Send(reply);
    // Nothing pumps the owner's calls here, so the monitor stays stuck in its hand-off until
    // Close.
    ASSERT_TRUE(Owner.WaitForBlockedCall());

    // This thread is the owner's: Close has to run the hand-off itself.
    Port.Close();
    ASSERT_EQ(Owner.Replies.size(), 1u);
    EXPECT_EQ(Owner.Replies[0], HandoffOf(reply));
    EXPECT_FALSE(Port.IsOpen());
}

TEST_F(SerialPortTest, StopAndWriteRequestedTogetherWritesNothing) {
    ASSERT_TRUE(OpenPort(LinePort));
    StartMonitor(Line);
    Line.Send(ReplyBytes(ReplyLetter::Connected, 0));
    ASSERT_TRUE(Owner.WaitForBlockedCall());

    // Both are due when the monitor comes back from the hand-off.
    Port.QueueWrite(Frame.Data(), CommandFrame::Size);
    Port.Close();
    EXPECT_EQ(Owner.Replies.size(), 1u);
    // StartMonitor has already taken its own frame off the line, so a byte arriving within this
    // second could only come from the write queued before Close.
    EXPECT_TRUE(Line.Receive(1, 1s).empty());
}

TEST_F(SerialPortTest, QueuedFramePurgesUnreadInput) {
    // Input not watched, so received bytes stay in the driver unread.
    ASSERT_TRUE(OpenPort(LinePort, {LineEvent::Cts}));
    StartMonitor(Line);
    Line.Send(ReplyBytes(ReplyLetter::Connected, 0));
    // The reply must be waiting in the driver before the next write, or the final count of 0 would
    // prove nothing about the purge.
    ASSERT_TRUE(WaitUntil([&] { return Line.UnreadByHost() == int(ReplyFrameSize); }));

    Port.QueueWrite(Frame.Data(), CommandFrame::Size);
    EXPECT_EQ(Line.Receive(CommandFrame::Size), FrameBytes(Frame));
    EXPECT_EQ(Line.UnreadByHost(), 0);
}

TEST_F(SerialPortTest, SecondOpenWhileMonitoringReleasesTheFirstPort) {
    FarEnd second;
    ASSERT_TRUE(second.LinkAs(Ports.Path(), 8));
    ASSERT_TRUE(OpenPort(LinePort));
    ASSERT_TRUE(Port.BeginMonitor());

    // No Close in between: Open itself has to stop the running monitor and let go of the first
    // device.
    ASSERT_TRUE(OpenPort(8));
    StartMonitor(second);

    SerialPort other;
    // A device held by one SerialPort refuses another with EBUSY, so success here shows the first
    // port was released.
    EXPECT_TRUE(other.Open(nullptr, LinePort, {.BaudRate = 115200}));
    other.Close();

    const std::vector<uint8_t> reply = ReplyBytes(ReplyLetter::Connected, 0);
    second.Send(reply);
    ASSERT_TRUE(Owner.PumpUntil([&] { return !Owner.Replies.empty(); }));
    EXPECT_EQ(Owner.Replies[0], HandoffOf(reply));
    EXPECT_TRUE(Line.Receive(1, 200ms).empty());
}

TEST_F(SerialPortTest, OpenFailsWithoutBoxWhenNoDeviceCanBeHad) {
    ASSERT_EQ(symlink("/nonexistent/pellor-port", (Ports.Path() + "/COM9").c_str()), 0);
    // 0, -1 and 256 lie outside 1 to 255, 9 is the dangling link, and 200 is in range but has no
    // entry in the folder. All of them report ENOENT.
    const int32_t numbers[] = {0, -1, 256, 9, 200};
    for (const int32_t number : numbers) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(OpenPort(number));
        EXPECT_EQ(Port.LastOpenError(), ENOENT);
        EXPECT_FALSE(Port.IsOpen());
        EXPECT_FALSE(Port.BeginMonitor());
    }
    if (geteuid() != 0) {
        // Root opens it anyway.
        const std::string locked = Ports.Path() + "/COM10";
        // Mode 0 does not hinder the call that creates the file, only later opens such as the one
        // below.
        close(open(locked.c_str(), O_CREAT | O_WRONLY, 0));
        EXPECT_FALSE(OpenPort(10));
        EXPECT_EQ(Port.LastOpenError(), EACCES);
    }
    {
        SCOPED_TRACE("held by another port");
        SerialPort holder;
        // The holder goes out of scope with this block, which frees the device for the successful
        // open further down.
        ASSERT_TRUE(holder.Open(nullptr, LinePort, {.BaudRate = 115200}));
        EXPECT_FALSE(OpenPort(LinePort));
        EXPECT_EQ(Port.LastOpenError(), EBUSY);
        EXPECT_FALSE(Port.IsOpen());
    }
    EXPECT_TRUE(Owner.Errors.empty());

    ASSERT_TRUE(OpenPort(LinePort));
    EXPECT_EQ(Port.LastOpenError(), 0);
    StartMonitor(Line);
    Line.Send(ReplyBytes(ReplyLetter::Connected, 0));
    EXPECT_TRUE(Owner.PumpUntil([&] { return Owner.Replies.size() == 1; }));
}

TEST_F(SerialPortTest, PartialReplyCompletedAcrossCloseAndOpen) {
    ASSERT_TRUE(OpenPort(LinePort, {LineEvent::Received, LineEvent::EventCharacter}));
    StartMonitor(Line);
    const std::vector<uint8_t> reply = ReplyBytes(ReplyLetter::BlockReceived, 5);
    Line.Send({reply.begin(), reply.begin() + 10});
    // The marker's 'q' is the event character, reported once its bytes are fed.
    ASSERT_TRUE(Owner.PumpUntil([&] { return !Owner.Events.empty(); }));
    EXPECT_EQ(Owner.Events[0], LineEvent::EventCharacter);
    Port.Close();
    EXPECT_TRUE(Owner.Replies.empty());

    ASSERT_TRUE(OpenPort(LinePort));
    // Starting the monitor purges the line but must keep the ten bytes already assembled, since
    // the far end sends only the rest.
    StartMonitor(Line);
    Line.Send({reply.begin() + 10, reply.end()});
    ASSERT_TRUE(Owner.PumpUntil([&] { return Owner.Replies.size() == 1; }));
    EXPECT_EQ(Owner.Replies[0], HandoffOf(reply));
}

TEST_F(SerialPortTest, HangUpIsReportedOnceThenLeftAloneUntilClose) {
    AntennaProcess antenna(LinkSwitches(Ports.Path(), 12, {"--hang-up-after", "2"}));
    ASSERT_TRUE(antenna.Started());
    ASSERT_TRUE(OpenPort(12));
    ASSERT_TRUE(Port.BeginMonitor());
    Port.QueueWrite(Frame.Data(), CommandFrame::Size);
    ASSERT_TRUE(Owner.PumpUntil([&] { return Owner.Replies.size() == 1; }));

    Port.QueueWrite(Frame.Data(), CommandFrame::Size);  // the antenna hangs up on this one
    ASSERT_TRUE(Owner.PumpUntil([&] { return !Owner.Errors.empty(); }));
    const std::string expected = "WARNING:  WaitCommEvent() Failed with the following error: \n" +
                                 std::string(std::strerror(EIO)) + "\nPort: 12\n";
    EXPECT_EQ(Owner.Errors[0], expected);
    EXPECT_TRUE(Owner.Faults[0].DeviceGone);
    // The owner hears the fault is lasting, once, before its box.
    EXPECT_EQ(Owner.DeviceGoneAfterErrors, std::vector<size_t>{0});

    // A monitor spinning on the dead device would burn most of this time and
    // raise box after box; a sleeping one does neither.
    Port.QueueWrite(Frame.Data(), CommandFrame::Size);
    const auto before = ProcessorTime();
    // The condition is never met, so calls are delivered for the full two seconds and a second box
    // would be seen.
    Owner.PumpUntil([] { return false; }, 2s);
    EXPECT_LT(ProcessorTime() - before, 400ms);
    EXPECT_EQ(Owner.Errors.size(), 1u);
    EXPECT_EQ(Owner.DeviceGoneAfterErrors.size(), 1u);
    EXPECT_TRUE(Port.IsOpen());

    Port.Close();
    EXPECT_FALSE(Port.IsOpen());
    ASSERT_TRUE(OpenPort(LinePort));
    StartMonitor(Line);
    Line.Send(ReplyBytes(ReplyLetter::Connected, 0));
    // Two in all: the reply from before the hang-up and this one from the new device.
    EXPECT_TRUE(Owner.PumpUntil([&] { return Owner.Replies.size() == 2; }));
    EXPECT_EQ(Owner.Errors.size(), 1u);
}

TEST_F(SerialPortTest, LineSettingsReachTheTerminal) {
    struct Row {
        char Parity;
        uint8_t StopBits;
        uint32_t BaudRate;
        speed_t Speed;
        tcflag_t Set;  // of PARODD, CMSPAR, CSTOPB
    };
    // A pseudo-terminal clears PARENB and the character size whatever is
    // asked; the rest of the flags it keeps, which shows they were applied.
    const Row rows[] = {
        {'N', 0, 9600, B9600, 0},
        {'E', 0, 19200, B19200, 0},
        {'O', 2, 115200, B115200, PARODD | CSTOPB},
        {'M', 1, 9600, B9600, PARODD | CMSPAR | CSTOPB},
        {'S', 0, 9600, B9600, CMSPAR},
        {'X', 2, 9600, B9600, CSTOPB},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, row.Parity) + " stop code " + std::to_string(row.StopBits));
        ASSERT_TRUE(Port.Open(&Owner, LinePort,
                              {.BaudRate = row.BaudRate, .Parity = row.Parity, .StopBits = row.StopBits}));
        const termios t = Line.HostSettings();
        // The masked flags must match exactly, so one left over from the previous row fails too:
        // 'S' after 'M' needs PARODD and CSTOPB cleared. 'N' and 'E' look alike here because
        // PARENB cannot be seen.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), row.Set);
        EXPECT_EQ(cfgetospeed(&t), row.Speed);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
        Port.Close();
    }
    EXPECT_TRUE(Owner.Errors.empty());
}

TEST_F(SerialPortTest, FailedConfigurationShowsItsBoxAndKeepsThePortOpen) {
    // /dev/null opens like a device but is no terminal, so reading its settings fails with ENOTTY.
    ASSERT_EQ(symlink("/dev/null", (Ports.Path() + "/COM5").c_str()), 0);
    struct Row {
        int32_t Number;
        uint32_t BaudRate;
        std::string Expected;
    };
    const Row rows[] = {
        {5, 115200,
         "WARNING:  GetCommState() Failed with the following error: \n" + std::string(std::strerror(ENOTTY)) +
             "\nPort: 5\n"},
        {LinePort, 12345,
         "WARNING:  SetCommState() Failed with the following error: \n" + std::string(std::strerror(EINVAL)) +
             "\nPort: 7\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Number);
        // Both rows share one Owner, and the checks below expect exactly one box and one fault
        // from each.
        Owner.Errors.clear();
        Owner.Faults.clear();
        EXPECT_TRUE(OpenPort(row.Number, {LineEvent::Received}, row.BaudRate));
        EXPECT_TRUE(Port.IsOpen());
        EXPECT_EQ(Owner.Errors, std::vector<std::string>{row.Expected});
        ASSERT_EQ(Owner.Faults.size(), 1u);
        EXPECT_FALSE(Owner.Faults[0].DeviceGone);
        EXPECT_TRUE(Owner.DeviceGoneAfterErrors.empty()) << "a failed setting is no lost device";
        Port.Close();
    }
}

TEST_F(SerialPortTest, GarbageBurstNeitherStopsTheMonitorNorLosesLaterReplies) {
    ASSERT_TRUE(OpenPort(LinePort));
    StartMonitor(Line);
    std::vector<uint8_t> burst(64 * 1024);
    std::minstd_rand random(3);
    std::generate(burst.begin(), burst.end(), [&] { return static_cast<uint8_t>(random()); });
    // Zeros end any false start the garbage left in the assembler.
    burst.insert(burst.end(), ReplyMarkerSize, 0);
    std::vector<ReplyHandoff> expected;
    for (int32_t block = 1; block <= 3; ++block) {
        const std::vector<uint8_t> reply = ReplyBytes(ReplyLetter::BlockReceived, block);
        burst.insert(burst.end(), reply.begin(), reply.end());
        expected.push_back(HandoffOf(reply));
    }
    Line.Send(burst);
    ASSERT_TRUE(Owner.PumpUntil([&] { return Owner.Replies.size() >= 3; }));
    // The wait also ends with more than three, so this catches a reply wrongly made out of the
    // garbage.
    ASSERT_EQ(Owner.Replies.size(), 3u);
    EXPECT_EQ(Owner.Replies, expected);
    EXPECT_TRUE(Owner.Errors.empty());
}

TEST_F(SerialPortTest, QueueWriteIgnoresCountsOutsideTheWriteBuffer) {
    Port.QueueWrite(Frame.Data(), CommandFrame::Size);  // nothing open: nothing to do
    ASSERT_TRUE(OpenPort(LinePort));
    StartMonitor(Line);
    // One byte more than the largest count accepted; 0 and -1 try the other end.
    std::vector<uint8_t> large(1025, 0xA5);
    Port.QueueWrite(large.data(), 0);
    Port.QueueWrite(large.data(), -1);
    Port.QueueWrite(large.data(), 1025);
    Port.QueueWrite(Frame.Data(), CommandFrame::Size);
    // Anything the bad calls wrote would arrive ahead of the frame.
    EXPECT_EQ(Line.Receive(CommandFrame::Size), FrameBytes(Frame));
}

TEST_F(SerialPortTest, LifecycleEdgesAreHarmless) {
    {
        SerialPort idle;
        EXPECT_FALSE(idle.BeginMonitor());
        idle.Close();
        idle.Close();
    }
    {
        SerialPort monitored;
        ASSERT_TRUE(monitored.Open(nullptr, LinePort, {.BaudRate = 115200}));
        ASSERT_TRUE(monitored.BeginMonitor());
        // A second start is refused while the first monitor runs.
        EXPECT_FALSE(monitored.BeginMonitor());
        Line.Send(ReplyBytes(ReplyLetter::Connected, 0));  // read with nobody to hand it to
    }
    // The destructor released the device.
    ASSERT_TRUE(OpenPort(LinePort));
    Port.Close();
    Port.Close();
    EXPECT_FALSE(Port.IsOpen());
}

}  // namespace
}  // namespace pellor::test
