// pellor-flash against pellor-antenna on real pseudo-terminals: several
// units at once with their faults, a unit lost mid-download, station mode,
// Ctrl-C, and every bad input. Ports come only from the test's own folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

#include "firmware_image.h"
#include "flash_fixture.h"
#include "flash_process.h"
#include "flash_texts.h"
#include "sha256.h"
#include "test_support.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor::test {
namespace {

using namespace flash;
using Json = nlohmann::json;
constexpr char Product[] = "K25 MainBoard";  // 115200 baud: the fastest

std::string Sha256Of(const std::vector<uint8_t>& bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return ToHex(digest.Finish());
}

// The frames an antenna has printed, one a line.
std::vector<std::string> FramesSeen(AntennaProcess& antenna) {
    std::vector<std::string> frames;
    std::istringstream in(antenna.Output());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) frames.push_back(line);
    }
    return frames;
}

// Until the second progress event: the download is under way.
bool BothProgressing(FlashProcess& flash) {
    int progressing = 0;
    return flash.WaitForLine(
        [&](const std::string& line) {
            return line.find("\"progress\"") != std::string::npos && ++progressing == 2;
        },
        Patience);
}

bool OverwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}

TEST(Sha256, KnownDigests) {
    const auto hex = [](const std::string& text) {
        return Sha256Of(std::vector<uint8_t>(text.begin(), text.end()));
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes, fed in uneven pieces.
    Sha256 digest;
    const std::string piece(997, 'a');
    size_t left = 1000000;
    while (left > 0) {
        const size_t take = std::min(left, piece.size());
        digest.Update(reinterpret_cast<const uint8_t*>(piece.data()), take);
        left -= take;
    }
    EXPECT_EQ(ToHex(digest.Finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(FlashTexts, EveryOneHasATextInBothLanguages) {
    for (int number : {TextFlashLeft,
                       TextFlashResends,
                       TextFlashFReplies,
                       TextFlashSucceeded,
                       TextFlashFailed,
                       TextFlashStopped,
                       TextFlashSkipped,
                       TextFlashNoValidReply,
                       TextFlashSeconds,
                       TextFlashNoAnswer,
                       TextFlashPortLost,
                       TextFlashInterrupted,
                       TextFlashFileChanged,
                       TextFlashFileUnreadable,
                       TextFlashFileEmpty,
                       TextFlashFileTooLarge,
                       TextFlashNotAFile,
                       TextFlashWrongName,
                       TextFlashDigestMismatch,
                       TextFlashDigestFound,
                       TextFlashUnknownProduct,
                       TextFlashProducts,
                       TextFlashPortTwice,
                       TextFlashNoPort,
                       TextFlashBadPort,
                       TextFlashBadPortHint,
                       TextFlashNeedsYes,
                       TextFlashConfirm,
                       TextFlashNotConfirmed,
                       TextFlashNoPortFound,
                       TextFlashNoPortOpened,
                       TextFlashStopping,
                       TextFlashSummary,
                       TextFlashWatching,
                       TextFlashBadDigest,
                       TextFlashLogDirFailed,
                       TextFlashNoUnitAnswered,
                       TextFlashPortAppeared,
                       TextFlashPortWentAway,
                       TextFlashCannotOpenPort,
                       TextFlashImageChanged,
                       TextFlashOpened,
                       TextFlashBaud,
                       TextFlashConnected,
                       TextFlashVersion,
                       TextFlashDownloading,
                       TextFlashConfirmed,
                       TextFlashCrcResent,
                       TextFlashSilenceResent,
                       TextFlashLinkLost,
                       TextFlashStoppedConfirmed,
                       TextFlashChangedWhileChecked,
                       TextFlashChecking,
                       TextFlashImageSettling,
                       TextFlashTooFewUnits,
                       TextFlashJournalFailed,
                       TextFlashAskUnitId,
                       TextFlashDatabaseProblem,
                       TextFlashDatabaseBack,
                       TextFlashLiveProblem,
                       TextFlashLiveBack,
                       TextFlashEndsUnrecorded,
                       TextFlashUnitsAnswered,
                       TextFlashImageHeld,
                       TextFlashAskUnitIdOn,
                       TextFlashUnitIdTaken,
                       TextFlashUnitIdNone,
                       TextFlashUnitIdUndone,
                       TextFlashUnitIdTooLate,
                       TextFlashUnitIdRepeated,
                       TextFlashInputEnded,
                       TextFlashInputGone,
                       TextFlashUnitHungUp,
                       TextFlashImageNameNotUtf8,
                       TextFlashUnitIdTooLong}) {
        SCOPED_TRACE(number);
        const auto english = flash::FlashTexts().Load(number, Language::English);
        const auto chinese = flash::FlashTexts().Load(number, Language::Chinese);
        ASSERT_TRUE(english && chinese);
        EXPECT_FALSE(english->empty() || chinese->empty());
    }
}

// Each {name} is filled in one pass: a value that itself reads like a
// placeholder (a scanned label may) stays as it is.
TEST(FlashTexts, PlaceholdersAreFilledInOnePass) {
    EXPECT_EQ(FlashText(TextFlashUnitIdTaken, {{"port", "COM3"}, {"device", "{id}"}, {"id", "SN {port}"}}),
              "COM3 ({id}): unit id SN {port}.");
    EXPECT_EQ(FlashText(TextFlashUnitIdNone, {{"port", "COM3"}}), "COM3 ({device}): no unit id.");
}

// Seven units at once, each with a fault of the window's fault matrix; every
// image arrives byte for byte, the results and counts come from the events,
// and each unit's log and the run's summary are written.
TEST_F(FlashBench, SeveralUnitsEachWithItsOwnFault) {
    const std::string file = ImageFile(6000);
    const std::vector<std::vector<std::string>> faults = {
        {"--drop-every", "11"}, {"--fail-every", "5"},   {"--corrupt-every", "13"},   {"--split", "6"},
        {"--noise", "40"},      {"--silent-first", "2"}, {"--stray-hash-every", "7"},
    };
    std::vector<std::unique_ptr<AntennaProcess>> antennas;
    std::vector<std::string> args = {"--product", Product,     "--yes",
                                     "--json",    "--log-dir", Folder.Path() + "/logs"};
    for (size_t i = 0; i < faults.size(); ++i) {
        const int port = static_cast<int>(i) + 1;
        std::vector<std::string> extra = faults[i];
        extra.push_back("--once");
        antennas.push_back(Antenna(port, extra));
        ASSERT_TRUE(antennas.back()->Started());
        args.insert(args.end(), {"--port", "COM" + std::to_string(port)});
    }
    args.push_back(file);

    const FlashResult run = RunFlash(args, Environment(), Patience * 3);
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    const std::vector<Json> events = JsonLines(run.Out);
    for (size_t i = 0; i < faults.size(); ++i) {
        const std::string port = "COM" + std::to_string(i + 1);
        SCOPED_TRACE(port + " " + faults[i][0]);
        EXPECT_EQ(ReadWholeFile(Received(static_cast<int>(i) + 1)), Image);
        const Json result = EventOf(events, "result", port);
        ASSERT_FALSE(result.is_null());
        EXPECT_EQ(result["result"], "succeeded");
        EXPECT_FALSE(result.contains("cause"));
        EXPECT_EQ(result["bytes"], 6000);
        EXPECT_EQ(result["version_number"], 65536);
        EXPECT_EQ(result["sha256"], Sha256Of(Image));
        EXPECT_EQ(result["version"], "655.36");
    }
    EXPECT_GT(EventOf(events, "result", "COM1")["resends"].get<int>(), 0);    // dropped replies
    EXPECT_GT(EventOf(events, "result", "COM2")["f_replies"].get<int>(), 0);  // F replies
    EXPECT_GT(EventOf(events, "result", "COM3")["resends"].get<int>(), 0);    // corrupt replies
    EXPECT_GT(EventOf(events, "result", "COM6")["resends"].get<int>(), 0);    // silent at first
    EXPECT_EQ(EventOf(events, "result", "COM7")["resends"], 0);               // a stray '#' costs nothing
    const Json summary = EventOf(events, "summary");
    EXPECT_EQ(summary["succeeded"], 7);
    EXPECT_EQ(summary["status"], 0);

    // The logs: one per unit with the window's lines, one summary row per unit.
    int unitLogs = 0;
    std::string summaryText;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path() + "/logs")) {
        const std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
        const std::string text(bytes.begin(), bytes.end());
        if (entry.path().extension() == ".log") {
            ++unitLogs;
            EXPECT_NE(text.find("Antenna is connected succeed!"), std::string::npos);
            EXPECT_NE(text.find("System upgrade success!!!"), std::string::npos);
            // A header says what the log is of; every moment carries its zone.
            EXPECT_EQ(text.rfind("pellor-flash ", 0), 0u) << text;
            EXPECT_NE(text.find("product: K25 MainBoard\n"), std::string::npos) << text;
            EXPECT_NE(text.find(file + ", 6000 bytes, sha256 " + Sha256Of(Image)), std::string::npos) << text;
            EXPECT_NE(text.find("Z Antenna is connected succeed!"), std::string::npos) << text;
            // --once: the line hung up once the image was confirmed, in words
            // of its own rather than the window's Win32 call.
            EXPECT_EQ(text.find("WaitCommEvent"), std::string::npos) << text;
            EXPECT_NE(text.find("The unit hung up its line"), std::string::npos) << text;
        } else {
            summaryText = text;
        }
    }
    EXPECT_EQ(unitLogs, 7);
    EXPECT_EQ(std::count(summaryText.begin(), summaryText.end(), '\n'), 8) << summaryText;
    EXPECT_NE(summaryText.find("COM4\t"), std::string::npos);
    EXPECT_NE(summaryText.find("\tsucceeded\t655.36\t"), std::string::npos);
    EXPECT_NE(summaryText.find("\t" + file + "\t"), std::string::npos) << summaryText;
    // The attempt's record comes last.
    EXPECT_NE(summaryText.find("\tK25 MainBoard\t6000\t6000\t{\"attempt_id\":"), std::string::npos)
        << summaryText;
}

// One antenna hangs up mid-download; the others finish, the run fails and
// names the port that was lost.
TEST_F(FlashBench, AUnitThatHangsUpFailsAloneAndIsNamed) {
    const std::string file = ImageFile(5000);
    auto first = Antenna(1, {"--once"});
    auto lost = Antenna(2, {"--hang-up-after", "8"});
    auto third = Antenna(3, {"--once"});
    ASSERT_TRUE(first->Started() && lost->Started() && third->Started());

    const FlashResult run =
        RunFlash({"--product", Product, "--yes", "--port", "COM1", "--port", "COM2", "--port", "COM3", file},
                 Environment(), Patience * 2);
    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_EQ(ReadWholeFile(Received(1)), Image);
    EXPECT_EQ(ReadWholeFile(Received(3)), Image);
    EXPECT_NE(run.Out.find("COM1: succeeded"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("COM3: succeeded"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("COM2: failed - port error:"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("failed 1 (COM2)"), std::string::npos) << run.Out;
    // Each line names its port once.
    EXPECT_EQ(run.Out.find("COM1 COM1"), std::string::npos) << run.Out;
}

// Station mode: a link that appears after the start is flashed and reported;
// Ctrl-C ends the station with its summary.
TEST_F(FlashBench, WatchFlashesAPortThatAppearsAfterTheStart) {
    const std::string file = ImageFile(3000);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", file}, Environment());
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    auto antenna = Antenna(6, {"--once"});
    ASSERT_TRUE(antenna->Started());
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) { return line.find("\"result\":\"succeeded\"") != std::string::npos; },
        Patience));
    EXPECT_EQ(ReadWholeFile(Received(6)), Image);

    // A new release dropped in place is checked again and used from the next
    // unit on; a file that fails the check is refused without touching the port.
    const std::vector<uint8_t> release = PatternBytes(4000, 777);
    Folder.Write("next.bin", release);
    ASSERT_EQ(std::rename((Folder.Path() + "/next.bin").c_str(), file.c_str()), 0);
    auto second = Antenna(7, {"--once"});
    ASSERT_TRUE(second->Started());
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) {
            return line.find("\"port\":\"COM7\"") != std::string::npos &&
                   line.find("\"result\"") != std::string::npos;
        },
        Patience));
    EXPECT_EQ(ReadWholeFile(Received(7)), release);
    Folder.Write(FileNameOf(file), {});
    FarEnd untouched;
    ASSERT_TRUE(untouched.LinkAs(Folder.Path(), 8));
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) {
            return line.find("\"port\":\"COM8\"") != std::string::npos &&
                   line.find("\"result\"") != std::string::npos;
        },
        Patience));
    EXPECT_TRUE(untouched.Receive(1, std::chrono::milliseconds(0)).empty());

    station.Signal(SIGINT);
    ASSERT_EQ(station.WaitForExit(Patience), 130) << station.Out() << station.Err();
    const std::vector<Json> events = JsonLines(station.Out());
    EXPECT_FALSE(EventOf(events, "port_appeared", "COM6").is_null());
    EXPECT_EQ(EventOf(events, "result", "COM6")["sha256"], Sha256Of(Image));
    EXPECT_EQ(EventOf(events, "result", "COM7")["result"], "succeeded");
    EXPECT_EQ(EventOf(events, "result", "COM7")["sha256"], Sha256Of(release));
    EXPECT_EQ(EventOf(events, "result", "COM8")["result"], "failed");
    EXPECT_NE(EventOf(events, "result", "COM8")["error"].get<std::string>().find("empty"), std::string::npos);
    EXPECT_EQ(EventOf(events, "summary")["succeeded"], 2);
}

// --timeout fails a unit that stops answering; the window would resend for
// ever. With --all the same silence only skips the port.
TEST_F(FlashBench, ASilentUnitFailsAfterTheTimeout) {
    const std::string file = ImageFile(2000);
    auto silent = Antenna(1, {"--silent-first", "100000"});
    ASSERT_TRUE(silent->Started());
    const auto started = std::chrono::steady_clock::now();
    const FlashResult run = RunFlash(
        {"--product", Product, "--yes", "--timeout", "2", "--port", "COM1", file}, Environment(), Patience);
    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("COM1: failed - no valid reply for 2 s"), std::string::npos) << run.Out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    const FlashResult all = RunFlash({"--product", Product, "--yes", "--all", file}, Environment(), Patience);
    EXPECT_EQ(all.Status, 4) << all.Out << all.Err;
    EXPECT_NE(all.Out.find("COM1: skipped - no answer to Connect Antenna"), std::string::npos) << all.Out;
    EXPECT_NE(all.Err.find("no unit answered"), std::string::npos) << all.Err;
}

bool PortIsFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Ctrl-C mid-download: every unit stopped as Stop downloading does, every port
// released, nothing sent once the program has ended, status 130.
TEST_F(FlashBench, CtrlCStopsEveryUnitAndReleasesEveryPort) {
    const std::string file = ImageFile(100000);  // some ten seconds at 115200 baud
    auto first = Antenna(1, {});
    auto second = Antenna(2, {});
    ASSERT_TRUE(first->Started() && second->Started());
    FlashProcess flash({"--product", Product, "--yes", "--json", "--port", "COM1", "--port", "COM2", file},
                       Environment());
    ASSERT_TRUE(BothProgressing(flash));
    flash.Signal(SIGINT);
    ASSERT_EQ(flash.WaitForExit(Patience), 130) << flash.Out() << flash.Err();

    const std::vector<Json> events = JsonLines(flash.Out());
    for (const char* port : {"COM1", "COM2"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(EventOf(events, "result", port)["result"], "stopped");
        EXPECT_TRUE(PortIsFree(Folder.Path() + "/" + port));
    }
    EXPECT_EQ(EventOf(events, "summary")["stopped"], 2);
    // Nothing went out after the stop: not the frame in flight again, and
    // after the end not even a resend.
    const std::string seenAtExit = first->Output() + "|" + second->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(first->Output() + "|" + second->Output(), seenAtExit);
    for (AntennaProcess* antenna : {first.get(), second.get()}) {
        const std::vector<std::string> frames = FramesSeen(*antenna);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_NE(frames[frames.size() - 1], frames[frames.size() - 2]);
    }
}

// --list and --query: the ports with their devices, and each unit's version.
TEST_F(FlashBench, ListsPortsAndQueriesVersions) {
    auto antenna = Antenna(4, {"--firmware-version", "123"});
    ASSERT_TRUE(antenna->Started());
    const FlashResult list = RunFlash({"--list"}, Environment(), Patience);
    EXPECT_EQ(list.Status, 0) << list.Err;
    EXPECT_EQ(list.Out, "COM4\t" + Folder.Path() + "/COM4 -> " + antenna->Path() + "\n");

    const FlashResult query =
        RunFlash({"--product", Product, "--query", "--all", "--json"}, Environment(), Patience);
    EXPECT_EQ(query.Status, 0) << query.Out << query.Err;
    const Json result = EventOf(JsonLines(query.Out), "result", "COM4");
    EXPECT_EQ(result["result"], "succeeded");
    EXPECT_EQ(result["version"], "1.23");
    EXPECT_EQ(result["bytes"], 0);

    // A port may also be named by its device.
    const FlashResult byDevice = RunFlash(
        {"--product", Product, "--query", "--port", antenna->Path(), "--json"}, Environment(), Patience);
    EXPECT_EQ(byDevice.Status, 0) << byDevice.Out << byDevice.Err;
    EXPECT_EQ(EventOf(JsonLines(byDevice.Out), "result", "COM4")["version"], "1.23");
}

// The window's "2.1" reads 201 and 210 alike as "2.1" and "2.10": pellor-flash's
// own lines give the number beside it, and its JSON keeps both as they were.
TEST_F(FlashBench, VersionsAreShownUnambiguously) {
    auto first = Antenna(1, {"--firmware-version", "201"});
    auto second = Antenna(2, {"--firmware-version", "210"});
    ASSERT_TRUE(first->Started() && second->Started());
    const FlashResult lines = RunFlash({"--product", Product, "--query", "--all"}, Environment(), Patience);
    EXPECT_EQ(lines.Status, 0) << lines.Out << lines.Err;
    EXPECT_NE(lines.Out.find("COM1: succeeded, Current Firmware version:2.1 (201)"), std::string::npos)
        << lines.Out;
    EXPECT_NE(lines.Out.find("COM2: succeeded, Current Firmware version:2.10 (210)"), std::string::npos)
        << lines.Out;
    const FlashResult json =
        RunFlash({"--product", Product, "--query", "--port", "COM1", "--json"}, Environment(), Patience);
    const Json result = EventOf(JsonLines(json.Out), "result", "COM1");
    EXPECT_EQ(result["version"], "2.1");
    EXPECT_EQ(result["version_number"], 201);
}

// Every bad input: its status, one message naming what was wrong, and no
// frame on a line that was not meant to be touched.
TEST_F(FlashBench, BadInputs) {
    FarEnd bystander;  // COM1: must see nothing from any of these
    ASSERT_TRUE(bystander.LinkAs(Folder.Path(), 1));
    FarEnd held;  // COM2: held by another program
    ASSERT_TRUE(held.LinkAs(Folder.Path(), 2));
    const int holder = open((Folder.Path() + "/COM2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(symlink(Folder.Path().c_str(), (Folder.Path() + "/COM3").c_str()),
              0);  // a folder, not a device

    const std::string good = ImageFile(1000);
    const std::string empty = Folder.Write("K25hostfrimwareV0.bin", {});
    const std::string huge = Folder.WriteSparse("K25hostfrimwareV9.bin", uint64_t{1} << 32);
    const std::string wrongName = Folder.Write("K15hostfrimwareV7.bin", PatternBytes(100));
    const std::string directory = Folder.Path() + "/K25hostfrimwareVdir.bin";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const std::string fifo = Folder.Path() + "/K25hostfrimwareVfifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string otherDigest(64, 'a');
    const std::string notUtf8 = Folder.Write("K25hostfrimwareV\xff.bin", PatternBytes(100));

    struct Row {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        std::string Message;
        bool EmptyScan = false;  // a ports folder with nothing in it
    };
    TempFolder emptyFolder;
    const std::vector<std::string> flash = {"--product", Product, "--yes", "--port", "COM1"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = flash;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Row rows[] = {
        {"missing file", with({Folder.Path() + "/K25hostfrimwareVnone.bin"}), 3,
         "cannot read the firmware file"},
        {"path through a file", with({good + "/x"}), 3, "cannot read the firmware file"},
        {"empty file", with({empty}), 3, "the firmware file is empty"},
        {"4 GiB file", with({huge}), 3, "4 GiB or larger"},
        {"wrong name", with({wrongName}), 3, "does not contain the product's prefix K25hostfrimwareV"},
        {"directory", with({directory}), 3, "not a regular file"},
        {"FIFO", with({fifo}), 3, "not a regular file"},
        {"other digest", with({"--sha256", otherDigest, good}), 3, "SHA-256 differs"},
        {"a name that is not UTF-8", with({notUtf8}), 3, "not valid UTF-8"},
        {"digest not hex", with({"--sha256", "xyz", good}), 2, "64 hexadecimal digits"},
        {"unknown product", {"--product", "K99", "--yes", "--port", "COM1", good}, 2, "unknown product: K99"},
        {"no product", {"--yes", "--port", "COM1", good}, 2, "--product is required"},
        {"port that never existed",
         {"--product", Product, "--yes", "--port", "COM200", good},
         4,
         "There is no such port"},
        {"busy port", {"--product", Product, "--yes", "--port", "COM2", good}, 4, "The port is busy"},
        {"port that cannot open",
         {"--product", Product, "--yes", "--port", "COM3", good},
         4,
         "refused to open"},
        {"port named twice", with({"--port", "com1", good}), 2, "port named twice: com1 (COM1)"},
        {"no port", {"--product", Product, "--yes", good}, 2, "no port given"},
        {"not a port", {"--product", Product, "--yes", "--port", "LPT1", good}, 2, "not a port: LPT1"},
        {"bad switch", with({"--frobnicate", good}), 2, "--frobnicate"},
        {"bad value", with({"--timeout", "soon", good}), 2, "--timeout"},
        {"value out of range", with({"--timeout", "0", good}), 2, "--timeout"},
        {"timeout not a number", with({"--timeout", "abc", good}), 2, "whole number of seconds"},
        {"label too long to be found", with({"--unit-id", std::string(2049, 'L'), good}), 2,
         "--unit-id takes at most 2048 bytes"},
        {"negative days kept", with({"--journal-keep-days", "-1", good}), 2,
         "--journal-keep-days takes a whole number of days from 0"},
        {"units not a number", with({"--expect-units", "two", good}), 2,
         "--expect-units takes a whole number"},
        {"units while watching",
         {"--product", Product, "--yes", "--watch", "--expect-units", "2", good},
         2,
         "leave out --list and --watch"},
        {"no file", with({}), 2, "FILE is required"},
        {"no terminal and no --yes", {"--product", Product, "--port", "COM1", good}, 2, "--yes"},
        {"--all on an empty scan", {"--product", Product, "--all", "--yes", good}, 4, "no port found", true},
        {"--list on an empty scan", {"--list"}, 4, "no port found", true},
        {"--list with a port", {"--list", "--port", "COM1"}, 2, "--list takes no port"},
        {"a unit id for two ports", with({"--port", "COM2", "--unit-id", "SN-1", good}), 2,
         "give exactly one --port"},
        {"a unit id while watching",
         {"--product", Product, "--yes", "--watch", "--unit-id", "SN-1", good},
         2,
         "use --ask-unit-id"},
        {"asking for unit ids without --watch", with({"--ask-unit-id", good}), 2, "add --watch"},
        {"verifying with nothing to compare with", with({"--verify-version", good}), 2,
         "add --expect-version"},
        {"an expected version that does not fit", with({"--expect-version", "0x100000000", good}), 2,
         "--expect-version takes"},
        {"verifying a query",
         {"--product", Product, "--port", "COM1", "--query", "--expect-version", "7"},
         2,
         "leave out --list and --query"},
        {"a database not to be read", with({"--report", "host='unclosed password=Secret-9", good}), 2,
         "--report"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::map<std::string, std::string> environment = Environment();
        if (row.EmptyScan) environment["PELLOR_PORTS_DIR"] = emptyFolder.Path();
        const FlashResult run = RunFlash(row.Args, environment, Patience);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        // A port's own trouble is in its result line; what ended the run is
        // one message on standard error.
        EXPECT_NE((run.Out + run.Err).find(row.Message), std::string::npos) << run.Out << run.Err;
        EXPECT_EQ((run.Out + run.Err).find("Secret-9"), std::string::npos) << "a password shown";
        size_t messages = 0;
        for (size_t at = run.Err.find("pellor-flash: "); at != std::string::npos;
             at = run.Err.find("pellor-flash: ", at + 1))
            ++messages;
        EXPECT_EQ(messages, 1u) << run.Err;
        EXPECT_TRUE(bystander.Receive(1, std::chrono::milliseconds(0)).empty());
    }
    close(holder);
}

// Switches from configuration files: the administrator's, then the user's
// (under XDG_CONFIG_HOME), then --config's, each overriding the one before,
// and the command line over them all. The product a run names shows which
// one won, in the refusal of a product that does not exist.
TEST_F(FlashBench, ConfigurationFilesGiveWayToEachOtherAndToTheCommandLine) {
    const auto conf = [&](const std::string& name, const std::string& text) {
        return Folder.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    const std::string system = conf("system.conf", "product = \"Sys\"\nyes = true\nport = [COM1]\n");
    ASSERT_EQ(mkdir((Folder.Path() + "/config").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((Folder.Path() + "/config/pellor").c_str(), 0755), 0);
    const std::string user = conf("config/pellor/flash.conf", "product = \"User\"\n");
    const std::string given = conf("given.conf", "product = \"Given\"\n");
    const std::string typo = conf("typo.conf", "prodcut = \"K25\"\n");
    const std::string later =
        conf("later.conf", "yes = true\n# the product\nport = [COM1,\n  COM2]\nprodcut = K25\n");
    const std::string file = ImageFile(100);

    struct Row {
        const char* Name;
        bool System;
        bool User;
        std::vector<std::string> Args;
        int Status;
        std::string Message;
    };
    const Row rows[] = {
        {"the administrator's file alone", true, false, {file}, 2, "unknown product: Sys"},
        {"the user's over it", true, true, {file}, 2, "unknown product: User"},
        {"--config over both", true, true, {"--config", given, file}, 2, "unknown product: Given"},
        {"the command line over all",
         true,
         true,
         {"--config", given, "--product", "Cmd", file},
         2,
         "unknown product: Cmd"},
        {"an unknown key", false, false, {"--config", typo, file}, 2, "prodcut"},
        {"an unknown key named with its file and line",
         true,
         false,
         {"--config", later, file},
         2,
         later + ", line 5: unknown name \"prodcut\""},
        {"a file that is not there",
         false,
         false,
         {"--config", Folder.Path() + "/none.conf", file},
         2,
         "none.conf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::map<std::string, std::string> environment = Environment();
        environment["PELLOR_FLASH_SYSTEM_CONFIG"] = row.System ? system : Folder.Path() + "/absent.conf";
        environment["XDG_CONFIG_HOME"] = row.User ? Folder.Path() + "/config" : Folder.Path() + "/absent";
        const FlashResult run = RunFlash(row.Args, environment, Patience);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        EXPECT_NE(run.Err.find(row.Message), std::string::npos) << run.Err;
    }
}

// A file written to in place while two units load it: the bytes sent are no
// longer those checked, so neither unit is told the image is complete, and
// each fails for that reason.
TEST_F(FlashBench, AnImageWrittenToDuringTheDownloadIsNeverCompleted) {
    const std::string file = ImageFile(30000);
    auto first = Antenna(1, {});
    auto second = Antenna(2, {});
    ASSERT_TRUE(first->Started() && second->Started());
    FlashProcess flash({"--product", Product, "--yes", "--json", "--port", "COM1", "--port", "COM2", file},
                       Environment());
    ASSERT_TRUE(BothProgressing(flash));
    ASSERT_TRUE(OverwriteInPlace(file, PatternBytes(30000, 99)));
    ASSERT_EQ(flash.WaitForExit(Patience * 2), 1) << flash.Out() << flash.Err();

    const std::vector<Json> events = JsonLines(flash.Out());
    for (const char* port : {"COM1", "COM2"}) {
        SCOPED_TRACE(port);
        const Json result = EventOf(events, "result", port);
        EXPECT_EQ(result["result"], "failed");
        EXPECT_EQ(result["cause"], "image_changed");
        EXPECT_TRUE(EventOf(events, "upgrading", port).is_null());
    }
    // END_OF_IMAGE never went out, so no antenna holds an image.
    for (AntennaProcess* antenna : {first.get(), second.get()}) {
        for (const std::string& frame : FramesSeen(*antenna))
            EXPECT_EQ(frame.find("END_OF_IMAGE"), std::string::npos) << frame;
    }
    EXPECT_FALSE(std::filesystem::exists(Received(1)));
}

// A signal while a large file is being checked: nothing is touched, the run
// ends with its summary and 130, for Ctrl-C as for SIGTERM and SIGHUP.
TEST_F(FlashBench, ASignalDuringTheFileCheckEndsTheRunUntouched) {
    FarEnd bystander;
    ASSERT_TRUE(bystander.LinkAs(Folder.Path(), 1));
    // Sparse: large to read, nothing on disk.
    const std::string huge = Folder.WriteSparse("K25hostfrimwareV8.bin", (uint64_t{1} << 32) - 1);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        FlashProcess flash({"--product", Product, "--yes", "--port", "COM1", huge}, Environment());
        ASSERT_TRUE(flash.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        flash.Signal(signal);
        ASSERT_EQ(flash.WaitForExit(Patience), 130) << flash.Out() << flash.Err();
        EXPECT_NE(flash.Out().find("summary:"), std::string::npos) << flash.Out();
        EXPECT_TRUE(bystander.Receive(1, std::chrono::milliseconds(0)).empty());
    }
}

// --all takes only the units that answer; --expect-units fails a bench where
// fewer answer, the summary names the skipped port, and --query --all agrees.
TEST_F(FlashBench, ExpectUnitsFailsABenchWithASilentUnit) {
    const std::string file = ImageFile(1000);
    auto good = Antenna(1, {});
    auto silent = Antenna(2, {"--silent-first", "100000"});
    ASSERT_TRUE(good->Started() && silent->Started());

    const FlashResult all = RunFlash({"--product", Product, "--yes", "--all", file}, Environment(), Patience);
    EXPECT_EQ(all.Status, 0) << all.Out << all.Err;
    EXPECT_NE(all.Out.find("COM2: skipped"), std::string::npos) << all.Out;
    EXPECT_NE(all.Out.find("skipped 1 (COM2)"), std::string::npos) << all.Out;

    const FlashResult query = RunFlash({"--product", Product, "--query", "--all"}, Environment(), Patience);
    EXPECT_EQ(query.Status, 0) << query.Out << query.Err;
    EXPECT_NE(query.Out.find("COM2: skipped"), std::string::npos) << query.Out;

    const FlashResult expected =
        RunFlash({"--product", Product, "--yes", "--all", "--expect-units", "2", "--json", file},
                 Environment(), Patience);
    EXPECT_EQ(expected.Status, 1) << expected.Out << expected.Err;
    const Json summary = EventOf(JsonLines(expected.Out), "summary");
    EXPECT_EQ(summary["skipped_ports"], Json::array({"COM2"}));
    EXPECT_NE(expected.Err.find("expected 2"), std::string::npos) << expected.Err;
}

// A unit lost mid-download: the bytes it acknowledged, a stable cause, and
// words that fit a command without buttons or Win32 calls.
TEST_F(FlashBench, AUnitLostMidDownloadReportsWhatItAcknowledged) {
    const std::string file = ImageFile(20000);
    auto lost = Antenna(1, {"--hang-up-after", "40"});
    ASSERT_TRUE(lost->Started());
    const FlashResult run = RunFlash({"--product", Product, "--yes", "--json", "--port", "COM1", "--log-dir",
                                      Folder.Path() + "/logs", file},
                                     Environment(), Patience);
    EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
    const Json result = EventOf(JsonLines(run.Out), "result", "COM1");
    EXPECT_EQ(result["cause"], "link_lost");
    // Frames 1 and 2 connect and ask the version, 3 the length: 36 blocks.
    EXPECT_EQ(result["result"], "failed");
    EXPECT_EQ(result["bytes"], 36 * 256);
    const std::string error = result["error"];
    EXPECT_EQ(error.find("WaitCommEvent"), std::string::npos) << error;
    EXPECT_EQ(error.find("Close Comm"), std::string::npos) << error;
}

// Ctrl-C while the unit reprograms itself: the image was confirmed, and the
// result says so rather than a plain "interrupted".
TEST_F(FlashBench, InterruptedAfterTheImageWasConfirmed) {
    const std::string file = ImageFile(600);
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    FlashProcess flash({"--product", Product, "--yes", "--json", "--port", "COM1", file}, Environment());
    ASSERT_TRUE(flash.WaitForLine(
        [](const std::string& line) { return line.find("\"upgrading\"") != std::string::npos; }, Patience));
    flash.Signal(SIGINT);
    ASSERT_EQ(flash.WaitForExit(Patience), 130) << flash.Out() << flash.Err();
    const Json result = EventOf(JsonLines(flash.Out()), "result", "COM1");
    EXPECT_EQ(result["result"], "stopped");
    EXPECT_EQ(result["cause"], "interrupted_after_confirm");
    EXPECT_EQ(result["bytes"], 600);
    // A download of well under a second still has its rate, over all of it.
    EXPECT_GT(EventOf(JsonLines(flash.Out()), "upgrading", "COM1")["rate"].get<int>(), 0);
}

// Station mode: a COM link pointed at another unit without ever going away
// is a new unit, and so is one taken away and put back within 100 ms.
TEST_F(FlashBench, WatchTakesAUnitSwappedUnderTheSameName) {
    const std::string file = ImageFile(2000);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", file}, Environment());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    auto first = Antenna(5, {});
    ASSERT_TRUE(first->Started());
    int results = 0;
    const auto nextResult = [&](int count) {
        return station.WaitForLine(
            [&](const std::string& line) {
                // The result itself, not the attempt's record that follows it.
                return line.find("\"event\":\"result\"") != std::string::npos &&
                       line.find("\"result\":\"succeeded\"") != std::string::npos && ++results == count;
            },
            Patience);
    };
    ASSERT_TRUE(nextResult(1));

    // Re-pointed in one step: rename() puts the new link in the old one's place.
    TempFolder elsewhere;
    AntennaProcess second(
        {"--ports-dir", elsewhere.Path(), "--com", "5", "--baud", "115200", "--image", Received(50)});
    ASSERT_TRUE(second.Started());
    const std::string link = Folder.Path() + "/COM5";
    ASSERT_EQ(symlink(second.Path().c_str(), (link + ".new").c_str()), 0);
    ASSERT_EQ(std::rename((link + ".new").c_str(), link.c_str()), 0);
    ASSERT_TRUE(nextResult(2)) << station.Out();
    EXPECT_EQ(ReadWholeFile(Received(50)), Image);

    // Gone and back within 100 ms, at a third unit.
    AntennaProcess third(
        {"--ports-dir", elsewhere.Path(), "--com", "6", "--baud", "115200", "--image", Received(60)});
    ASSERT_TRUE(third.Started());
    ASSERT_EQ(unlink(link.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_EQ(symlink(third.Path().c_str(), link.c_str()), 0);
    ASSERT_TRUE(nextResult(3)) << station.Out();
    EXPECT_EQ(ReadWholeFile(Received(60)), Image);

    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitForExit(Patience), 130);
}

// Station mode: an image still being written is not flashed; the unit waits
// until the file has settled, and gets all of it.
TEST_F(FlashBench, WatchWaitsForANewImageToBeWrittenWhole) {
    const std::string file = ImageFile(1000);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", file}, Environment());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    const std::vector<uint8_t> release = PatternBytes(12000, 4242);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(release.data()), 5000);
    }
    auto antenna = Antenna(3, {});
    ASSERT_TRUE(antenna->Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(release.data()) + 5000, 7000);
    }
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) { return line.find("\"result\"") != std::string::npos; }, Patience * 2))
        << station.Out();
    EXPECT_EQ(ReadWholeFile(Received(3)), release);
    const std::vector<Json> events = JsonLines(station.Out());
    EXPECT_EQ(EventOf(events, "result", "COM3")["sha256"], Sha256Of(release));
    EXPECT_FALSE(EventOf(events, "image_settling").is_null());
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitForExit(Patience), 130);
}

// Station mode: a copy that stalls with the file still open (a slow network
// share) is not taken once the quiet interval has passed: the unit waits
// until the writer has closed the file, and gets all of it.
TEST_F(FlashBench, WatchWaitsForTheWriterToCloseANewImage) {
    const std::string file = ImageFile(1000);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", file}, Environment());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    const std::vector<uint8_t> release = PatternBytes(12000, 4343);
    const int writer = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, release.data(), 7000), 7000);
    auto antenna = Antenna(3, {});
    ASSERT_TRUE(antenna->Started());
    // Quiet for the whole interval, and still open.
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) { return line.find("\"image_held_open\"") != std::string::npos; },
        Patience))
        << station.Out();
    EXPECT_EQ(antenna->Output().find("CONNECT"), std::string::npos) << antenna->Output();
    ASSERT_EQ(write(writer, release.data() + 7000, 5000), 5000);
    ASSERT_EQ(close(writer), 0);
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) { return line.find("\"event\":\"result\"") != std::string::npos; },
        Patience * 2))
        << station.Out();
    EXPECT_EQ(ReadWholeFile(Received(3)), release);
    EXPECT_EQ(EventOf(JsonLines(station.Out()), "result", "COM3")["sha256"], Sha256Of(release));
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitForExit(Patience), 130);
}

// Texts for people follow the locale; JSON keys and numbers do not.
TEST_F(FlashBench, TextsFollowTheLocaleButJsonKeysDoNot) {
    const std::string file = ImageFile(100);
    std::map<std::string, std::string> chinese = Environment();
    chinese["LANG"] = "zh_CN.UTF-8";
    const FlashResult run =
        RunFlash({"--product", Product, "--yes", "--json", "--port", "COM9", file}, chinese, Patience);
    EXPECT_EQ(run.Status, 4);
    EXPECT_NE(run.Err.find("无法打开任何串口"), std::string::npos) << run.Err;
    const Json result = EventOf(JsonLines(run.Out), "result", "COM9");
    EXPECT_EQ(result["result"], "failed");
    EXPECT_NE(result["error"].get<std::string>().find("此计算机上没有这个串口"), std::string::npos);
}

}  // namespace
}  // namespace pellor::test
