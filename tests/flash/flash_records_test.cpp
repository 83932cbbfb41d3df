// pellor-flash's records: every flash attempt in the station journal and in
// its JSON, against real units on pseudo-terminals; the journal that cannot
// be written; labels from the line; and --report into a throwaway
// PostgreSQL cluster, with the database away and the station killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "attempt_json.h"
#include "flash_fixture.h"
#include "flash_process.h"
#include "journaled.h"
#include "line_fixture.h"
#include "record_fixtures.h"
#include "small_file_system.h"

namespace pellor::test {
namespace {

using records::AttemptRecord;
using records::AttemptResult;
constexpr char Product[] = "K25 MainBoard";

const AttemptRecord* OnPort(const std::vector<AttemptRecord>& attempts, const std::string& port) {
    for (const AttemptRecord& attempt : attempts)
        if (attempt.Port == port) return &attempt;
    return nullptr;
}

bool ResultLine(const std::string& line) { return line.find("\"event\":\"result\"") != std::string::npos; }

TEST_F(FlashBench, EachAttemptIsJournaledAndShownAsItsRecord) {
    const std::string file = ImageFile(6000);
    auto good = Antenna(1, {});
    auto lost = Antenna(2, {"--hang-up-after", "6"});
    ASSERT_TRUE(good->Started() && lost->Started());
    const FlashResult run = RunFlash({"--product", Product, "--yes", "--json", "--port", "COM1", "--port",
                                      "COM2", "--station", "bench-7", "--operator", "Åsa", file},
                                     Environment(), Patience);
    ASSERT_EQ(run.Status, 1) << run.Out << run.Err;

    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    ASSERT_EQ(attempts.size(), 2u);
    const std::vector<Json> events = JsonLines(run.Out);
    for (const AttemptRecord& attempt : attempts) {
        SCOPED_TRACE(attempt.Port);
        const std::optional<AttemptRecord> shown =
            records::AttemptFromJson(EventOf(events, "attempt", attempt.Port));
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, attempt) << "the attempt event is the journal's record";
        const Json result = EventOf(events, "result", attempt.Port);
        EXPECT_EQ(records::ResultKey(attempt.Result), result["result"].get<std::string>());
        EXPECT_EQ(attempt.Cause, result.value("cause", ""));
        EXPECT_EQ(attempt.CauseText, result.value("error", ""));
        EXPECT_EQ(attempt.Station, "bench-7");
        EXPECT_EQ(attempt.Operator, "Åsa");
        EXPECT_EQ(attempt.Product, Product);
        EXPECT_EQ(attempt.ImageName, "K25hostfrimwareV7.bin");
        EXPECT_EQ(attempt.ImageSize, 6000u);
        EXPECT_EQ(attempt.ImageSha256, result["sha256"]);
        EXPECT_EQ(attempt.VersionBefore, 0x10000u);
        EXPECT_EQ(attempt.Resends, result["resends"]);
        EXPECT_FALSE(attempt.UnitId);
        EXPECT_TRUE(attempt.Ended);
    }
    const AttemptRecord* succeeded = OnPort(attempts, "COM1");
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(succeeded->Result, AttemptResult::Succeeded);
    EXPECT_EQ(succeeded->BytesAcknowledged, 6000u);
    EXPECT_TRUE(succeeded->LineEfficiency);
    const AttemptRecord* failed = OnPort(attempts, "COM2");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Result, AttemptResult::Failed);
    EXPECT_FALSE(failed->Cause.empty());
    EXPECT_LT(failed->BytesAcknowledged, 6000u);
    EXPECT_FALSE(failed->LineEfficiency) << "no E reply, no efficiency";
}

// A station prunes its journal before the first unit: the attempts the line
// has that ended longer ago than --journal-keep-days go, with a word of how
// many; one still waiting for the line stays; 0 keeps them all.
TEST_F(FlashBench, AStationPrunesItsJournalBeforeTheFirstUnit) {
    using namespace std::chrono;
    AttemptRecord sent = FullRecord("bench-7", 1);
    sent.Ended = records::UtcNow() - days(30);
    sent.Started = *sent.Ended - seconds(80);
    AttemptRecord waiting = FullRecord("bench-7", 2);
    waiting.Started = sent.Started;
    waiting.Ended = sent.Ended;
    {
        records::Journal journal;
        ASSERT_TRUE(journal.Open(JournalPath()));
        ASSERT_TRUE(journal.Finish(sent) && journal.Finish(waiting));
        ASSERT_TRUE(journal.MarkUploaded({sent.AttemptId}));
    }
    const std::string file = ImageFile(1000);
    auto unit = Antenna(1, {});
    ASSERT_TRUE(unit->Started());
    const auto run = [&](const std::string& keepDays) {
        return RunFlash(
            {"--product", Product, "--yes", "--port", "COM1", "--journal-keep-days", keepDays, file},
            Environment(), Patience);
    };
    const auto kept = [&](const AttemptRecord& record) {
        for (const AttemptRecord& attempt : Journaled(JournalPath()))
            if (attempt.AttemptId == record.AttemptId) return true;
        return false;
    };
    const FlashResult keepAll = run("0");
    ASSERT_EQ(keepAll.Status, 0) << keepAll.Out << keepAll.Err;
    EXPECT_TRUE(kept(sent) && kept(waiting));
    EXPECT_EQ((keepAll.Out + keepAll.Err).find("Pruned"), std::string::npos) << keepAll.Out << keepAll.Err;

    const FlashResult keepForty = run("40");
    ASSERT_EQ(keepForty.Status, 0) << keepForty.Out << keepForty.Err;
    EXPECT_TRUE(kept(sent)) << "ended 30 days ago, 40 kept";

    const FlashResult pruning = run("20");
    ASSERT_EQ(pruning.Status, 0) << pruning.Out << pruning.Err;
    EXPECT_FALSE(kept(sent));
    EXPECT_TRUE(kept(waiting)) << "not yet in the line's database";
    const std::string said = pruning.Out + pruning.Err;
    EXPECT_NE(said.find("Pruned 1 attempts from the journal"), std::string::npos) << said;
    EXPECT_NE(said.find("more than 20 days ago"), std::string::npos) << said;
    EXPECT_EQ(Journaled(JournalPath()).size(), 4u) << "the three runs' attempts and the one waiting";
}

// --verify-version asks each unit again once the upgrade is done: one that
// restarts silently beyond the upgrade's 5 s and then reports the new version
// succeeds, one that kept
// its old version fails as version_mismatch, and one that never answers again
// fails as version_unread once --timeout has passed. Before and after are in
// the record, as the journal and the attempt event show it.
TEST_F(FlashBench, TheVersionIsCheckedAfterTheUpgrade) {
    const std::string file = ImageFile(3000);
    auto restarts = Antenna(1, {"--version-after", "0x20000", "--restart-silence", "8"});
    auto keepsOld = Antenna(2, {"--version-after", "0x20000", "--keep-old-version"});
    auto staysSilent = Antenna(3, {"--version-after", "0x20000", "--restart-silence", "3600"});
    ASSERT_TRUE(restarts->Started() && keepsOld->Started() && staysSilent->Started());
    const auto started = std::chrono::steady_clock::now();
    const FlashResult run =
        RunFlash({"--product", Product, "--yes", "--json", "--timeout", "6", "--verify-version",
                  "--expect-version", "0x20000", "--port", "COM1", "--port", "COM2", "--port", "COM3", file},
                 Environment(), Patience);
    // The upgrade's 5 s, then at most --timeout for the version.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    ASSERT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_EQ(ReadWholeFile(Received(1)), Image) << "the restarted unit took the image";

    const struct {
        const char* Port;
        AttemptResult Result;
        const char* Cause;
        std::optional<uint32_t> After;
    } rows[] = {
        {"COM1", AttemptResult::Succeeded, "", 0x20000},
        {"COM2", AttemptResult::Failed, "version_mismatch", 0x10000},
        {"COM3", AttemptResult::Failed, "version_unread", std::nullopt},
    };
    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    const std::vector<Json> events = JsonLines(run.Out);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Port);
        const AttemptRecord* attempt = OnPort(attempts, row.Port);
        ASSERT_TRUE(attempt);
        EXPECT_EQ(attempt->Result, row.Result);
        EXPECT_EQ(attempt->Cause, row.Cause);
        EXPECT_EQ(attempt->VersionBefore, 0x10000u);
        EXPECT_EQ(attempt->VersionAfter, row.After);
        const std::optional<AttemptRecord> shown =
            records::AttemptFromJson(EventOf(events, "attempt", row.Port));
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, *attempt);
        const Json result = EventOf(events, "result", row.Port);
        EXPECT_EQ(result.value("cause", ""), row.Cause);
        EXPECT_EQ(result["version_number"], 0x10000u);
        if (row.After)
            EXPECT_EQ(result["version_after_number"], *row.After);
        else
            EXPECT_FALSE(result.contains("version_after"));
    }
    const std::string mismatch = EventOf(events, "result", "COM2").value("error", "");
    EXPECT_NE(mismatch.find("reports version"), std::string::npos) << mismatch;
    const std::string unread = EventOf(events, "result", "COM3").value("error", "");
    EXPECT_NE(unread.find("within 6 s"), std::string::npos) << unread;
}

// A unit that restarts by leaving (its device gone) and coming back under
// the same name is opened again and asked again.
TEST_F(FlashBench, AUnitBackUnderItsNameAfterTheUpgradeIsAskedAgain) {
    const std::string file = ImageFile(3000);
    auto before = Antenna(1, {"--version-after", "0x20000", "--restart-silence", "3600"});
    ASSERT_TRUE(before->Started());
    FlashProcess flash({"--product", Product, "--yes", "--json", "--timeout", "30", "--expect-version",
                        "0x20000", "--port", "COM1", file},
                       Environment());
    ASSERT_TRUE(flash.Started());
    ASSERT_TRUE(flash.WaitForLine(
        [](const std::string& line) { return line.find("\"upgrading\"") != std::string::npos; }, Patience));
    // Past the upgrade's 5 s, while the version is asked of a silent unit.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    ASSERT_TRUE(before->Stop());
    EXPECT_EQ(ReadWholeFile(Received(1)), Image);
    auto after = Antenna(1, {"--version", "0x20000"});
    ASSERT_TRUE(after->Started());

    EXPECT_EQ(flash.WaitForExit(Patience), 0) << flash.Out() << flash.Err();
    const Json result = EventOf(JsonLines(flash.Out()), "result", "COM1");
    EXPECT_EQ(result.value("cause", ""), "");
    EXPECT_EQ(result["version_after_number"], 0x20000u);
}

// Labels and names from the line are kept byte for byte; text the database
// could not store is refused before the unit is touched.
TEST_F(FlashBench, LabelsAreStoredExactlyOrTheUnitIsNotStarted) {
    const std::string file = ImageFile(300);
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    const std::vector<std::string> hostile = HostileTexts();
    size_t runs = 0;
    for (size_t i = 0; i < hostile.size(); i += 2, ++runs) {
        const std::string& label = hostile[i];
        const std::string& name = hostile[(i + 1) % hostile.size()];
        const FlashResult run = RunFlash(
            {"--product", Product, "--yes", "--port", "COM1", "--unit-id", label, "--operator", name, file},
            Environment(), Patience);
        ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
        const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
        ASSERT_EQ(attempts.size(), runs + 1);
        EXPECT_EQ(attempts.back().UnitId, label);
        EXPECT_EQ(attempts.back().Operator, name);
    }

    std::remove(Received(1).c_str());
    const FlashResult refused = RunFlash(
        {"--product", Product, "--yes", "--json", "--port", "COM1", "--unit-id", "SN-\xff\xfe", file},
        Environment(), Patience);
    EXPECT_EQ(refused.Status, 1) << refused.Out << refused.Err;
    const Json result = EventOf(JsonLines(refused.Out), "result", "COM1");
    EXPECT_EQ(result["cause"], "journal_failed");
    EXPECT_NE(result["error"].get<std::string>().find("unit"), std::string::npos) << result;
    EXPECT_EQ(Journaled(JournalPath()).size(), runs);
    EXPECT_FALSE(std::ifstream(Received(1)).good()) << "the unit was flashed all the same";
}

TEST_F(FlashBench, AJournalThatCannotBeWrittenStartsNoUnit) {
    const std::string file = ImageFile(300);
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    const std::vector<std::string> args = {"--product",
                                           Product,
                                           "--yes",
                                           "--port",
                                           "COM1",
                                           "--journal",
                                           Folder.Path() + "/small/journal.sqlite3",
                                           file};

    SmallFileSystem disk(Folder.Path() + "/small");
    if (!disk.Mounted)
        GTEST_SKIP() << "mounting a small tmpfs needs root (and CAP_SYS_ADMIN); not tested here";
    ASSERT_TRUE(disk.SetReadOnly(true));
    const FlashResult readOnly = RunFlash(args, Environment(), Patience);
    EXPECT_EQ(readOnly.Status, 5) << readOnly.Out << readOnly.Err;
    EXPECT_NE(readOnly.Err.find("the attempt cannot be recorded, no unit is started: "), std::string::npos);
    EXPECT_NE(readOnly.Err.find("read-only"), std::string::npos) << readOnly.Err;

    SmallFileSystem full(Folder.Path() + "/small");
    ASSERT_TRUE(full.Mounted);
    ASSERT_EQ(RunFlash(args, Environment(), Patience).Status, 0) << "a journal in place";
    std::remove(Received(1).c_str());
    full.Fill();
    const FlashResult onFull = RunFlash(args, Environment(), Patience);
    // Refused when it opens, or when the unit's start is written.
    EXPECT_TRUE(onFull.Status == 5 || onFull.Status == 1) << onFull.Status;
    EXPECT_NE((onFull.Out + onFull.Err).find("the disk is full"), std::string::npos)
        << onFull.Out << onFull.Err;
    EXPECT_FALSE(std::ifstream(Received(1)).good()) << "a unit started with no record of it";
}

// A journal deleted under a watching station: said at once with where a
// copy is kept, and the next unit is refused untouched rather than recorded
// where nobody will look.
TEST_F(FlashBench, AJournalDeletedUnderAWatchingStationStartsNoFurtherUnit) {
    const std::string file = ImageFile(300);
    FlashProcess station({"--product", Product, "--yes", "--json", "--watch", file}, Environment());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience)) << station.Out() << station.Err();
    ASSERT_EQ(std::remove(JournalPath().c_str()), 0);
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) {
            return line.find("was deleted while this program had it open") != std::string::npos;
        },
        Patience))
        << station.Out() << station.Err();
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    ASSERT_TRUE(station.WaitForLine(ResultLine, Patience)) << station.Out() << station.Err();
    station.Signal(SIGINT);
    ASSERT_EQ(station.WaitForExit(Patience), 130) << station.Out() << station.Err();

    const std::vector<Json> events = JsonLines(station.Out());
    EXPECT_EQ(EventOf(events, "result", "COM1")["cause"], "journal_failed") << station.Out();
    EXPECT_FALSE(std::ifstream(Received(1)).good()) << "a unit started with no record anyone will read";
    EXPECT_NE(station.Out().find("a copy of it is kept at " + JournalPath() + ".kept-"), std::string::npos)
        << station.Out();
}

TEST_F(FlashBench, AskUnitIdTakesEachNewUnitsLabelFromStandardInput) {
    const std::string file = ImageFile(500);
    const std::string input = Folder.Path() + "/scanner";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Held open for writing from here, so the station never reads an end.
    const int scanner = open(input.c_str(), O_RDWR);
    ASSERT_GE(scanner, 0);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", "--ask-unit-id", file},
                         Environment(), input);
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    const auto scan = [&](int port, const std::string& label) {
        auto antenna = Antenna(port, {"--once"});
        EXPECT_TRUE(antenna->Started());
        const std::string asked = "\"event\":\"unit_id_wanted\"";
        EXPECT_TRUE(station.WaitForLine(
            [&](const std::string& line) { return line.find(asked) != std::string::npos; }, Patience));
        // Nothing goes to the unit before its label.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(antenna->Output().find("CONNECT"), std::string::npos) << antenna->Output();
        const std::string line = label + "\r\n";
        EXPECT_EQ(write(scanner, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_TRUE(station.WaitForLine(ResultLine, Patience));
        return antenna;
    };
    auto first = scan(3, "SN-0001 'x'");
    auto second = scan(4, "");
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitForExit(Patience), 130);
    close(scanner);

    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    ASSERT_EQ(attempts.size(), 2u) << station.Out();
    EXPECT_EQ(OnPort(attempts, "COM3")->UnitId, "SN-0001 'x'");
    EXPECT_EQ(OnPort(attempts, "COM3")->Result, AttemptResult::Succeeded);
    EXPECT_FALSE(OnPort(attempts, "COM4")->UnitId) << "Enter alone gives no label";
}

// Units plugged in together: one is asked for its label at a time, by its
// port and device; each label is echoed beside its port and lands on that
// unit; a wrong scan is taken back with the undo word before its unit
// starts; a label scanned a second time in the run is told at once.
TEST_F(FlashBench, AskUnitIdAsksOneUnitAtATimeAndTakesAWrongScanBack) {
    const std::string file = ImageFile(500);
    const std::string input = Folder.Path() + "/scanner";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const int scanner = open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(scanner, 0);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", "--ask-unit-id", file},
                         Environment(), input);
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    std::vector<std::unique_ptr<AntennaProcess>> antennas;
    for (int port = 3; port <= 5; ++port) {
        antennas.push_back(Antenna(port, {"--once"}));
        ASSERT_TRUE(antennas.back()->Started());
    }
    int appeared = 0;
    ASSERT_TRUE(station.WaitForLine(
        [&](const std::string& line) {
            return line.find("\"port_appeared\"") != std::string::npos && ++appeared == 3;
        },
        Patience));
    const auto events = [&](const std::string& kind) {
        std::vector<Json> found;
        for (const Json& event : JsonLines(station.Out()))
            if (event.value("event", "") == kind) found.push_back(event);
        return found;
    };
    const auto waitFor = [&](const std::string& kind, size_t count) {
        // The line may have come with those waited for before.
        return events(kind).size() >= count ||
               station.WaitForLine([&](const std::string&) { return events(kind).size() >= count; },
                                   Patience);
    };
    const auto scan = [&](const std::string& lines) {
        ASSERT_EQ(write(scanner, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    };
    ASSERT_TRUE(waitFor("unit_id_wanted", 1));
    ASSERT_EQ(events("unit_id_wanted").size(), 1u) << "three units, and one prompt";
    const std::string first = events("unit_id_wanted")[0]["port"];
    EXPECT_NE(
        events("unit_id_wanted")[0]["text"].get<std::string>().find(Folder.Path() + "/" + first + " -> "),
        std::string::npos)
        << station.Out();

    // The next unit is asked once WRONG-1 is read, the first again at undo,
    // and the next once more after SN-A.
    scan("WRONG-1\r\nundo\r\nSN-A\r\n");
    ASSERT_TRUE(waitFor("unit_id_wanted", 4)) << station.Out();
    EXPECT_EQ(events("unit_id_undone").at(0).value("unit_id", ""), "WRONG-1");
    EXPECT_EQ(events("unit_id_wanted")[2]["port"], first) << "the same unit asked again";
    const Json taken = events("unit_id_taken").back();
    EXPECT_EQ(taken["port"], first);
    EXPECT_EQ(taken["unit_id"], "SN-A");
    EXPECT_NE(taken["text"].get<std::string>().find(first), std::string::npos);
    const std::string second = events("unit_id_wanted")[3]["port"];
    EXPECT_NE(second, first);
    EXPECT_TRUE(events("unit_id_repeated").empty());

    scan("SN-B\n");
    ASSERT_TRUE(waitFor("unit_id_wanted", 5)) << station.Out();
    const std::string third = events("unit_id_wanted")[4]["port"];
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    scan("SN-A\n");
    ASSERT_TRUE(waitFor("unit_id_repeated", 1)) << station.Out();
    const Json repeated = events("unit_id_repeated")[0];
    EXPECT_EQ(repeated["port"], third);
    EXPECT_EQ(repeated["unit_id"], "SN-A");
    EXPECT_NE(repeated["text"].get<std::string>().find(first), std::string::npos) << "where it went first";

    int results = 0;
    ASSERT_TRUE(station.WaitForLine(
        [&](const std::string& line) { return ResultLine(line) && ++results == 3; }, Patience));
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitForExit(Patience), 130);
    close(scanner);
    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    ASSERT_EQ(attempts.size(), 3u) << station.Out();
    EXPECT_EQ(OnPort(attempts, first)->UnitId, "SN-A");
    EXPECT_EQ(OnPort(attempts, second)->UnitId, "SN-B");
    EXPECT_EQ(OnPort(attempts, third)->UnitId, "SN-A");
}

// --ask-unit-id with standard input at its end never waits for ever: input
// ended already (/dev/null) is refused at the start; input that ends later
// (the scanner's pipe closed) stops the station with a message.
TEST_F(FlashBench, AskUnitIdWithStandardInputAtItsEnd) {
    const std::string file = ImageFile(300);
    const std::vector<std::string> args = {"--product", Product,         "--watch", "--yes",
                                           "--json",    "--ask-unit-id", file};
    const FlashResult refused = RunFlash(args, Environment(), Patience);
    EXPECT_EQ(refused.Status, 2) << refused.Out << refused.Err;
    EXPECT_NE(refused.Err.find("standard input"), std::string::npos) << refused.Err;

    const std::string input = Folder.Path() + "/scanner";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Not inherited by the station or the antenna: its close is the pipe's end.
    const int scanner = open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(scanner, 0);
    FlashProcess station(args, Environment(), input);
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    auto antenna = Antenna(3, {});
    ASSERT_TRUE(antenna->Started());
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) { return line.find("\"unit_id_wanted\"") != std::string::npos; },
        Patience));
    ASSERT_EQ(close(scanner), 0);
    ASSERT_EQ(station.WaitForExit(Patience), 130) << station.Out() << station.Err();
    EXPECT_NE(station.Err().find("Standard input has ended"), std::string::npos) << station.Err();
    EXPECT_FALSE(EventOf(JsonLines(station.Out()), "summary").is_null());
    EXPECT_EQ(antenna->Output().find("CONNECT"), std::string::npos) << "a unit started without its label";
}

// SIGHUP (a closed terminal, a log rotation) mid-download ends a station as
// Ctrl-C does: the unit stopped, the summary, status 130, and the attempt's
// end in the journal rather than a record left running.
TEST_F(FlashBench, AHangUpSignalEndsAStationWithItsRecordsClosed) {
    const std::string file = ImageFile(100000);
    FlashProcess station({"--product", Product, "--watch", "--yes", "--json", file}, Environment());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience));
    auto antenna = Antenna(2, {});
    ASSERT_TRUE(antenna->Started());
    ASSERT_TRUE(station.WaitForLine(
        [](const std::string& line) { return line.find("\"progress\"") != std::string::npos; }, Patience));
    station.Signal(SIGHUP);
    ASSERT_EQ(station.WaitForExit(Patience), 130) << station.Out() << station.Err();
    const std::vector<Json> events = JsonLines(station.Out());
    EXPECT_EQ(EventOf(events, "result", "COM2")["result"], "stopped");
    EXPECT_EQ(EventOf(events, "summary")["stopped"], 1);
    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(attempts[0].Ended);
    EXPECT_EQ(attempts[0].Result, AttemptResult::Stopped);
}

// Against the line's database.
class FlashLineTest : public LineTest, protected BenchParts {
protected:
    std::vector<std::string> Args(const std::string& file) const {
        return {"--product", Product,     "--yes",    "--json",  "--all",
                "--station", "station-1", "--report", Station(), file};
    }
    // Every journaled attempt in the store, each once.
    void ExpectStoreMatchesJournal() {
        const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
        EXPECT_EQ(StoredRows(), attempts.size());
        for (const AttemptRecord& attempt : attempts)
            EXPECT_EQ(Cluster->QueryValue("SELECT count(*) FROM attempts WHERE attempt_id = '" +
                                              attempt.AttemptId + "' AND result = '" +
                                              std::string(records::ResultKey(attempt.Result)) + "'",
                                          Database),
                      "1")
                << attempt.AttemptId;
    }
    bool WaitForRows(uint64_t rows) {
        for (int i = 0; i < 200 && StoredRows() < rows; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return StoredRows() >= rows;
    }
};

TEST_F(FlashLineTest, ReportLandsEveryAttemptOnceAndNeverShowsThePassword) {
    const std::string file = ImageFile(2000);
    auto first = Antenna(1, {});
    auto second = Antenna(2, {"--fail-every", "3"});
    ASSERT_TRUE(first->Started() && second->Started());
    for (int run = 0; run < 2; ++run) {
        const FlashResult flashed = RunFlash(Args(file), Environment(), Patience);
        ASSERT_EQ(flashed.Status, 0) << flashed.Out << flashed.Err;
        EXPECT_EQ((flashed.Out + flashed.Err).find(StationPassword), std::string::npos);
    }
    EXPECT_EQ(StoredRows(), 4u);
    ExpectStoreMatchesJournal();

    // A wrong password: the unit is flashed all the same, and the words never hold it.
    const std::string wrong = Cluster->ConnInfo("station-1", "Wr0ng-pw-4711", Database);
    std::vector<std::string> args = Args(file);
    args[8] = wrong;
    const FlashResult refused = RunFlash(args, Environment(), Patience);
    EXPECT_EQ(refused.Status, 0) << refused.Out << refused.Err;
    EXPECT_EQ((refused.Out + refused.Err).find("Wr0ng-pw-4711"), std::string::npos)
        << refused.Out << refused.Err;
    EXPECT_EQ(StoredRows(), 4u);
}

TEST_F(FlashLineTest, WithTheDatabaseAwayUnitsGoOnAndTheBacklogDrainsLater) {
    const std::string file = ImageFile(2000);
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    ASSERT_TRUE(Cluster->Stop());
    const auto began = std::chrono::steady_clock::now();
    const FlashResult away = RunFlash(Args(file), Environment(), Patience);
    EXPECT_EQ(away.Status, 0) << away.Out << away.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    ASSERT_TRUE(Cluster->Start());
    EXPECT_EQ(StoredRows(), 0u);

    const FlashResult back = RunFlash(Args(file), Environment(), Patience);
    EXPECT_EQ(back.Status, 0) << back.Out << back.Err;
    EXPECT_TRUE(WaitForRows(2));
    ExpectStoreMatchesJournal();
}

// Stopped while the database is away, a station says what waits and where.
TEST_F(FlashLineTest, AStationStoppedWithTheDatabaseAwaySaysWhatWaitsAndWhere) {
    const std::string file = ImageFile(2000);
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    ASSERT_TRUE(Cluster->Stop());
    std::vector<std::string> args = Args(file);
    args.erase(std::find(args.begin(), args.end(), "--json"));
    const FlashResult away = RunFlash(args, Environment(), Patience);
    EXPECT_EQ(away.Status, 0) << away.Out << away.Err;
    const std::string said = away.Out + away.Err;
    EXPECT_NE(said.find("attempts waiting for the line's database: 1 in the journal " + JournalPath()),
              std::string::npos)
        << said;
}

// A journal a station under another name left behind holds records this
// login may not add: they are set aside, told once, and the station's own go
// on. A station whose own records are refused (its --station is not its
// login) says so once and ends with status 5; pellor-line journal shows them.
TEST_F(FlashLineTest, RecordsTheStoreRefusesAreSetAsideAndTheRestGoOn) {
    const std::string file = ImageFile(2000);
    auto antenna = Antenna(1, {});
    ASSERT_TRUE(antenna->Started());
    std::vector<std::string> old = Args(file);
    old.erase(std::find(old.begin(), old.end(), "--report"), std::find(old.begin(), old.end(), file));
    *std::find(old.begin(), old.end(), "station-1") = "bench-old";
    for (int run = 0; run < 2; ++run) {
        const FlashResult flashed = RunFlash(old, Environment(), Patience);
        ASSERT_EQ(flashed.Status, 0) << flashed.Out << flashed.Err;
    }

    const FlashResult own = RunFlash(Args(file), Environment(), Patience);
    EXPECT_EQ(own.Status, 0) << own.Out << own.Err;
    EXPECT_TRUE(WaitForRows(1));
    EXPECT_EQ(StoredRows(), 1u);
    const std::vector<Json> events = JsonLines(own.Out);
    const auto told = std::count_if(events.begin(), events.end(), [](const Json& event) {
        return event.value("text", "").find("another station") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << own.Out;

    std::vector<std::string> misnamed = Args(file);
    *std::find(misnamed.begin(), misnamed.end(), "station-1") = "station-2";
    const FlashResult refused = RunFlash(misnamed, Environment(), Patience);
    EXPECT_EQ(refused.Status, 5) << refused.Out << refused.Err;
    EXPECT_NE(refused.Out.find("refuses this station's own records"), std::string::npos) << refused.Out;
    EXPECT_EQ(StoredRows(), 1u);

    records::Journal journal;
    ASSERT_TRUE(journal.Open(JournalPath(), {std::chrono::milliseconds(3000), true}));
    std::vector<records::Journal::SetAsideAttempt> setAside;
    ASSERT_TRUE(journal.SetAsideAttempts(10, setAside));
    ASSERT_EQ(setAside.size(), 3u);
    EXPECT_EQ(setAside[0].Record.Station, "station-2");
    for (const auto& attempt : setAside)
        EXPECT_NE(attempt.Reason.find("only the records of the station it is named after"), std::string::npos)
            << attempt.Reason;
}

// SIGKILL mid-run: the attempt it cut short comes back interrupted at the next
// start, and the store ends with every attempt once.
TEST_F(FlashLineTest, AStationKilledAndStartedAgainLosesAndDoublesNothing) {
    const std::string file = ImageFile(40000);
    // Paced: still running when the station is killed. Both are on the bench
    // before the station starts, which --all takes up.
    auto slow = Antenna(2, {"--baud", "115200"});
    auto quick = Antenna(1, {});
    ASSERT_TRUE(quick->Started() && slow->Started());
    std::vector<std::string> args = {"--product", Product,     "--yes",    "--json",  "--watch", "--all",
                                     "--station", "station-1", "--report", Station(), file};
    // Which unit ends first is up to the machine's load: the other is cut short.
    std::string finished;
    {
        FlashProcess station(args, Environment());
        ASSERT_TRUE(station.WaitForLine(
            [&finished](const std::string& line) {
                if (!ResultLine(line)) return false;
                finished = line.find("\"port\":\"COM1\"") != std::string::npos ? "COM1" : "COM2";
                return true;
            },
            Patience))
            << station.Out() << station.Err();
        station.Signal(SIGKILL);
        EXPECT_EQ(station.WaitForExit(Patience), 128 + SIGKILL);
    }
    TempFolder noPorts;
    FlashProcess again(args, EmptyBenchEnvironment(noPorts));
    ASSERT_TRUE(again.WaitForLine(WatchingLine, Patience));
    EXPECT_TRUE(WaitForRows(2)) << again.Out() << again.Err();
    again.Signal(SIGINT);
    EXPECT_EQ(again.WaitForExit(Patience), 130);

    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    ASSERT_EQ(attempts.size(), 2u);
    const std::string cutShort = finished == "COM1" ? "COM2" : "COM1";
    EXPECT_EQ(OnPort(attempts, finished)->Result, AttemptResult::Succeeded);
    EXPECT_EQ(OnPort(attempts, cutShort)->Result, AttemptResult::Interrupted);
    EXPECT_EQ(OnPort(attempts, cutShort)->Cause, records::StationRestartedCause);
    ExpectStoreMatchesJournal();
}

}  // namespace
}  // namespace pellor::test
