// pellor-antenna as a program: its command line, its link, its pacing.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>

#include "command_frame.h"
#include "pellor_version.h"
#include "reply_frame.h"
#include "test_support.h"

namespace pellor::test {
namespace {

using Clock = std::chrono::steady_clock;

// The host's end of the antenna's terminal, as a program under test would
// use it.
class HostEnd {
public:
    // A failed open leaves Fd at -1, so a test has to ask Ok() before it sends. O_NOCTTY keeps the
    // antenna's terminal from becoming the controlling terminal of the test process, and O_CLOEXEC
    // keeps the descriptor out of programs started later.
    explicit HostEnd(const AntennaProcess& antenna)
        : Fd(open(antenna.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~HostEnd() { Close(); }
    // The object owns Fd; a copy would close the same descriptor a second time.
    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;

    bool Ok() const { return Fd >= 0; }
    // Fd goes back to -1 so that a second call does nothing. The timing test closes early and the
    // destructor then calls this again.
    void Close() {
        if (Fd >= 0) close(Fd);
        Fd = -1;
    }
    // A terminal may take only part of a write, so the loop goes on from what was sent. On false,
    // some of the bytes may already be on the line; a count of 0 succeeds without a write.
    bool Send(const uint8_t* bytes, size_t count) {
        for (size_t sent = 0; sent < count;) {
            const ssize_t done = write(Fd, bytes + sent, count - sent);
            if (done <= 0) return false;
            sent += static_cast<size_t>(done);
        }
        return true;
    }
    bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
    // The fields of the next reply, read to its last byte; nothing when no
    // whole reply comes in time or its CRC is wrong.
    std::optional<ReplyFields> Reply() {
        std::array<uint8_t, ReplyFrameSize> reply{};
        // Each read asks only for the bytes still missing, so the start of a following reply stays
        // in the terminal for the next call.
        for (size_t got = 0; got < reply.size();) {
            pollfd in = {Fd, POLLIN, 0};
            // Patience limits each wait for more bytes, not the whole reply: one that trickles in
            // may take longer in total.
            if (poll(&in, 1, int(std::chrono::milliseconds(Patience).count())) <= 0) return std::nullopt;
            const ssize_t count = read(Fd, reply.data() + got, reply.size() - got);
            if (count <= 0) return std::nullopt;
            got += static_cast<size_t>(count);
        }
        ReplyHandoff handoff{};
        // CheckReply works on what follows the marker, so those first bytes are skipped. Their
        // values are not compared here.
        std::copy(reply.begin() + ReplyMarkerSize, reply.end(), handoff.begin());
        return CheckReply(handoff);
    }

private:
    int Fd;
};

// The exchanges in these tests send this frame, and an antenna that receives it whole answers with
// the letter 'S'.
CommandFrame ConnectFrame() {
    CommandFrame frame;
    frame.InitMarker();
    frame.PrepareConnect();
    return frame;
}

TEST(AntennaTool, HelpNamesEverySwitch) {
    const ProgramResult run = RunAntenna({"--help"});
    EXPECT_EQ(run.Status, 0);
    for (const char* name : {"--ports-dir",
                             "--com",
                             "--firmware-version",
                             "--image",
                             "--once",
                             "--baud",
                             "--drop-every",
                             "--fail-every",
                             "--corrupt-every",
                             "--noise",
                             "--split",
                             "--silent-first",
                             "--hang-up-after",
                             "--stray-hash-every",
                             "--timing",
                             "--help",
                             "--version",
                             "--version-after",
                             "--restart-silence",
                             "--keep-old-version"}) {
        // The switch's name is added to the message because one loop checks them all and the
        // search alone would not say which is missing.
        EXPECT_NE(run.Out.find(name), std::string::npos) << name;
    }
    // Since the host finds a reply after a stray '#', the help says so.
    const std::string strayHash = run.Out.substr(run.Out.find("--stray-hash-every"), 150);
    // The search covers 150 characters from the switch's name on, so the phrase must stand in or
    // near this switch's own text; a longer lead-in would push it out of reach.
    EXPECT_NE(strayHash.find("host still finds the reply"), std::string::npos) << strayHash;
    EXPECT_EQ(run.Out.find("costs the host"), std::string::npos);
}

TEST(AntennaTool, VersionIsTheProjectVersion) {
    const ProgramResult run = RunAntenna({"--version"});
    EXPECT_EQ(run.Status, 0);
    // The whole output is compared, so any extra line fails. The literals are joined at compile
    // time, which needs PELLOR_VERSION to be a string literal.
    EXPECT_EQ(run.Out, "pellor-antenna " PELLOR_VERSION "\n");
}

TEST(AntennaTool, BadCommandLineExitsWithTwoAndAMessage) {
    const std::vector<std::vector<std::string>> lines = {{"--bogus"}, {"--baud", "fast"}, {"--com", "7"}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line[0]);
        const ProgramResult run = RunAntenna(line);
        EXPECT_EQ(run.Status, 2);
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a "starts with" check.
        EXPECT_EQ(run.Err.rfind("pellor-antenna: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find("--help"), std::string::npos);
        // A refused command line is reported on the error stream alone, so a script reading
        // standard output gets nothing.
        EXPECT_TRUE(run.Out.empty());
    }
}

// COM4 holds the link of a live far end and is refused with status 1, where a bad command line
// gives 2. COM5 points nowhere, so the antenna may put its own link in its place.
TEST(AntennaTool, LinkReplacesOnlyADanglingEntryAndGoesAwayOnExit) {
    TempFolder ports;
    FarEnd taken;
    ASSERT_TRUE(taken.LinkAs(ports.Path(), 4));
    const ProgramResult refused = RunAntenna({"--ports-dir", ports.Path(), "--com", "4"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Err.find("already exists"), std::string::npos) << refused.Err;

    const std::string stale = ports.Path() + "/COM5";
    ASSERT_EQ(symlink("/nonexistent", stale.c_str()), 0);
    {
        // The inner block ends this antenna before the folder is looked at again, since the link
        // is to vanish with the process.
        AntennaProcess antenna({"--ports-dir", ports.Path(), "--com", "5"});
        ASSERT_TRUE(antenna.Started());
        char target[256] = {};
        // readlink writes no terminating zero. The buffer starts zeroed and its last byte is held
        // back, so target is a proper string even when filled.
        ASSERT_GT(readlink(stale.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(antenna.Path(), target);
    }
    struct stat info;
    // lstat looks at the link itself. stat would follow it and fail on a dangling link too, so a
    // link left behind would go unnoticed.
    EXPECT_NE(lstat(stale.c_str(), &info), 0);
}

TEST(AntennaTool, PacedLineTakesTheTimeOfARealOne) {
    // At 10 bits a byte, 9600 baud gives 960 bytes a second, or about 1.04 ms each; 272 bytes one
    // way take about 283 ms.
    constexpr uint32_t Baud = 9600;
    AntennaProcess antenna({"--baud", std::to_string(Baud)});
    ASSERT_TRUE(antenna.Started());
    HostEnd host(antenna);
    ASSERT_TRUE(host.Ok());

    const CommandFrame frame = ConnectFrame();
    // The clock starts before the send and stops as soon as the reply is in, ahead of any check.
    // Only a lower bound is tested, since a busy machine can make the exchange longer.
    const auto start = Clock::now();
    ASSERT_TRUE(host.Send(frame.Data(), CommandFrame::Size));
    const auto fields = host.Reply();
    const auto elapsed = Clock::now() - start;

    // A frame out and a reply back at 10 bits a byte: never sooner than that.
    EXPECT_GE(elapsed,
              std::chrono::microseconds((CommandFrame::Size + ReplyFrameSize) * 10 * 1'000'000LL / Baud));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->Letter, 'S');
}

TEST(AntennaTool, GarbageAndHalfFramesCostOneFrameAndNoMore) {
    AntennaProcess antenna({});
    ASSERT_TRUE(antenna.Started());
    HostEnd host(antenna);
    ASSERT_TRUE(host.Ok());
    // A failed send and a missing reply both come back as nothing, so one ASSERT after each
    // exchange covers both.
    const auto exchange = [&](const std::vector<uint8_t>& bytes) {
        return host.Send(bytes) ? host.Reply() : std::nullopt;
    };

    const CommandFrame frame = ConnectFrame();
    const std::vector<uint8_t> whole(frame.Data(), frame.Data() + CommandFrame::Size);
    std::vector<uint8_t> line(20000);
    // The fixed seed gives the same noise on every run. The remainder lies between 0 and 0x23, one
    // below '$' (0x24), so the first possible frame start is that of the half frame.
    std::minstd_rand random(11);
    std::generate(line.begin(), line.end(), [&] { return static_cast<uint8_t>(random() % 0x24); });  // no '$'
    // Half a frame swallows the start of the next: together they fail the
    // checksum, and the host's resend gets through.
    line.insert(line.end(), whole.begin(), whole.begin() + 100);
    // The antenna cuts a full frame's length from the half frame's start: its 100 bytes, then all
    // but the last 100 of this copy. The 100 left over must not spoil the next exchange.
    line.insert(line.end(), whole.begin(), whole.end());
    const auto first = exchange(line);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Letter, 'F');
    const auto second = exchange(whole);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Letter, 'S');
}

TEST(AntennaTool, TimingFileHoldsATurnaroundForEachReplyTheHostAnswered) {
    TempFolder folder;
    const std::string timing = folder.Path() + "/timing.txt";
    {
        AntennaProcess antenna({"--timing", timing}, folder.Path() + "/antenna.log");
        ASSERT_TRUE(antenna.Started());
        HostEnd host(antenna);
        ASSERT_TRUE(host.Ok());
        const CommandFrame frame = ConnectFrame();
        // Three exchanges: the third reply is never followed by a frame.
        for (int exchange = 0; exchange < 3; ++exchange) {
            // Each reply is read in full before the next frame goes out, so every frame but the
            // first follows an answered one.
            ASSERT_TRUE(host.Send(frame.Data(), CommandFrame::Size));
            ASSERT_TRUE(host.Reply());
        }
        host.Close();
        // SIGTERM ends it cleanly, after which the files must be complete.
        EXPECT_TRUE(antenna.Stop());
        EXPECT_NE(antenna.Output().find("frame 3: CONNECT -> S"), std::string::npos) << antenna.Output();
    }
    const std::vector<uint8_t> bytes = ReadWholeFile(timing);
    const std::string text(bytes.begin(), bytes.end());
    std::istringstream lines(text);
    std::string letter;
    long long turnaround = -1, late = -1;
    int count = 0;
    // Each line holds the reply's letter and two numbers. A line that does not fit ends the loop
    // early, and the count below then shows it.
    while (lines >> letter >> turnaround >> late) {
        ++count;
        EXPECT_EQ(letter, "S");
        EXPECT_GE(turnaround, 0);
        EXPECT_EQ(late, 0);  // unpaced
    }
    // Three replies were sent, but a turnaround needs the frame that follows, so only the first
    // two have a line.
    EXPECT_EQ(count, 2) << text;

    // The parent folder does not exist, so the file cannot be created. The command line itself is
    // well formed, hence status 1 and not 2.
    const ProgramResult refused = RunAntenna({"--timing", folder.Path() + "/missing/timing.txt"});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Err.find("timing.txt"), std::string::npos) << refused.Err;
}

}  // namespace
}  // namespace pellor::test
