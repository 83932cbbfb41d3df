// pellor-flash --release against a throwaway cluster: an engineer adds an
// image, a second login approves it, a station flashes it onto
// pellor-antenna units and checks the version they report afterwards; each
// refusal touches no unit; the cache stands in while the database is away; a
// station left watching follows the releases approved and retired meanwhile.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "attempt_json.h"
#include "flash_fixture.h"
#include "flash_process.h"
#include "journaled.h"
#include "line_fixture.h"
#include "release_store.h"

namespace pellor::test {
namespace {

using records::AttemptRecord;
using records::AttemptResult;
using records::Outcome;
constexpr char Product[] = "K25 MainBoard";
// What the units report before the image, and what the release is.
constexpr uint32_t OldVersion = 0x10000;
// 0x20000 is 131072. A label prints the version in hundredths, so this one ends in 1310.72, and
// the later tests' 123 and 124 read as 1.23 and 1.24.
constexpr uint32_t NewVersion = 0x20000;
constexpr char NewLabel[] = "K25 MainBoard@1310.72";

// Runs against the cluster that LineTest keeps, with the bench's units, image file and folder
// coming from BenchParts. Releases go into the store through two manager logins, while the tool
// under test gets its arguments from Args, so a test usually calls AddRelease, starts units and
// then runs the tool.
class FlashReleaseTest : public LineTest, protected BenchParts {
protected:
    // A static of this name hides the one in LineTest, so the base has to be called explicitly or
    // no cluster would be started.
    static void SetUpTestSuite() {
        LineTest::SetUpTestSuite();
        // Returning here leaves ManagersMade false, and the assertion in SetUp then stops each
        // test before its body runs.
        if (!Cluster || !Cluster->Started()) return;
        // Two logins are needed because one adds a release and another approves it. If the first
        // cannot be created, the second is not tried and the flag stays false.
        ManagersMade = Cluster->CreateLogin("engineer-a", ManagerPassword, {records::ReleaseManagerRole}) &&
                       Cluster->CreateLogin("engineer-b", ManagerPassword, {records::ReleaseManagerRole});
    }
    void SetUp() override {
        LineTest::SetUp();
        ASSERT_TRUE(ManagersMade);
        ASSERT_TRUE(Folder.Ok());
    }

    std::string Manager(const std::string& name) const {
        return Cluster->ConnInfo(name, ManagerPassword, Database);
    }

    // Added by engineer-a from the bench's image file (of size bytes);
    // approved by engineer-b, and then retired, when asked.
    int64_t AddRelease(uint32_t version, bool approve, bool retire = false, size_t size = 5000) {
        // Reads the image file the way a manager would and stores it under engineer-a. The tests
        // compare units against Image after this call, so Image has to hold the bytes of the
        // release added last; a test that adds a second one copies the first beforehand.
        records::LineStore adder(Manager("engineer-a"));
        std::string name;
        std::vector<uint8_t> bytes;
        const Outcome read = records::ReadReleaseFile(ImageFile(size), Product, name, bytes);
        // EXPECT and not ASSERT, since the fatal form needs a function returning void and this one
        // returns the id. A failed step is therefore reported and the following ones still run.
        EXPECT_TRUE(read) << read.Reason();
        int64_t id = 0;
        const Outcome added = records::ReleaseStore(adder).Add(Product, version, name, bytes, "", id);
        EXPECT_TRUE(added) << added.Reason();
        records::LineStore second(Manager("engineer-b"));
        if (approve) {
            EXPECT_TRUE(records::ReleaseStore(second).Approve(id));
        }
        if (retire) Retire(id);
        return id;
    }
    void Retire(int64_t id) {
        records::LineStore second(Manager("engineer-b"));
        EXPECT_TRUE(records::ReleaseStore(second).Retire(id));
    }

    // The common switches come first and the test's own follow, so a FILE or a further switch can
    // be appended without splitting --report from its value, Station().
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"--yes", "--station", "station-1", "--report", Station()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    static constexpr const char* ManagerPassword = "r3lease-Manager-pw";
    // Set once for the suite and read by every SetUp; static because SetUpTestSuite runs before
    // any fixture object exists.
    static inline bool ManagersMade = false;
};

TEST_F(FlashReleaseTest, AStationFlashesTheApprovedReleaseAndChecksItsVersion) {
    AddRelease(NewVersion, true);
    // Both units are offered the same image in one run. The first reports the new version after
    // its restart, the second goes on reporting the old one, so the version check alone separates
    // success from failure.
    auto takes = Antenna(1, {"--version-after", std::to_string(NewVersion), "--restart-silence", "1"});
    auto keepsOld = Antenna(2, {"--version-after", std::to_string(NewVersion), "--keep-old-version"});
    ASSERT_TRUE(takes->Started() && keepsOld->Started());
    const std::string logs = Folder.Path() + "/logs";
    const FlashResult run = RunFlash(
        Args({"--release", "k25-mainboard", "--json", "--log-dir", logs, "--port", "COM1", "--port", "COM2"}),
        Environment(), Patience);
    // COM1 succeeds, yet the one failed unit on COM2 is enough to make the status of the whole run
    // 1.
    ASSERT_EQ(run.Status, 1) << run.Out << run.Err;
    EXPECT_EQ(ReadWholeFile(Received(1)), Image);

    const std::vector<Json> events = JsonLines(run.Out);
    const Json fetched = EventOf(events, "release");
    EXPECT_EQ(fetched["release"], NewLabel);
    // The store answers here, so the release must not be marked as coming from the cache.
    EXPECT_EQ(fetched["from_cache"], false);

    // --verify-version is on, with the release's version.
    const struct {
        // What each port's record must hold. COM2 still reports 65536 where the release says
        // 131072, hence version_mismatch with the old version as the one seen afterwards.
        const char* Port;
        AttemptResult Result;
        const char* Cause;
        uint32_t After;
    } rows[] = {{"COM1", AttemptResult::Succeeded, "", NewVersion},
                {"COM2", AttemptResult::Failed, "version_mismatch", OldVersion}};
    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    ASSERT_EQ(attempts.size(), 2u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Port);
        // Looked up by port and not by position, because two units flashed in one run may finish
        // in either order.
        const auto attempt = std::find_if(attempts.begin(), attempts.end(),
                                          [&](const AttemptRecord& a) { return a.Port == row.Port; });
        // Fatal, since the iterator is dereferenced below.
        ASSERT_NE(attempt, attempts.end());
        EXPECT_EQ(attempt->Result, row.Result);
        EXPECT_EQ(attempt->Cause, row.Cause);
        EXPECT_EQ(attempt->Release, NewLabel);
        EXPECT_FALSE(attempt->ReleaseFromCache);
        EXPECT_EQ(attempt->Product, Product);
        EXPECT_EQ(attempt->ImageName, "K25hostfrimwareV7.bin");
        EXPECT_EQ(attempt->VersionBefore, OldVersion);
        EXPECT_EQ(attempt->VersionAfter, row.After);
        // The attempt event on the output is turned back into a record and compared whole with the
        // journal's, so a field missing from either one shows up here.
        const std::optional<AttemptRecord> shown =
            records::AttemptFromJson(EventOf(events, "attempt", row.Port));
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, *attempt);
    }

    // The line's database and the run's summary name it too.
    for (int i = 0; i < 100 && StoredRows() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The loop above waits at most 100 times 100 ms, about ten seconds, for both rows. It gives up
    // silently, so a row that never arrives is reported by this count.
    EXPECT_EQ(Cluster->QueryValue("SELECT count(*) FROM attempts WHERE release = '" + std::string(NewLabel) +
                                      "' AND NOT release_from_cache",
                                  Database),
              "2");
    // Stays empty if no summary file is found, and the search below then fails as well.
    std::string summary;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().filename().string().rfind("summary-", 0) == 0) {
            const std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
            summary.assign(bytes.begin(), bytes.end());
        }
    EXPECT_NE(summary.find(std::string("\"release\":\"") + NewLabel + "\""), std::string::npos) << summary;
}

// What no station may flash, and a station that flashes releases only: one
// message, the documented status, and no unit touched or recorded.
TEST_F(FlashReleaseTest, RefusalsTouchNoUnit) {
    // Version 300 is added but not approved, and 400 is approved and then retired; the rows below
    // ask for them as 3.00 and 4.00.
    AddRelease(300, false);
    AddRelease(400, true, true);
    auto unit = Antenna(1, {});
    ASSERT_TRUE(unit->Started());
    // With an approved release in the store, the rows that ask for plain K25 MainBoard cannot be
    // refused for want of one, so their refusal has to come from the conflicting arguments.
    AddRelease(NewVersion, true);
    const std::string file = ImageFile(5000);
    // Status 3 stands for a store with no release to give, status 2 for arguments that cannot be
    // accepted. 4294967296 is 2 to the power of 32, one more than a 32-bit version can hold.
    const struct {
        std::vector<std::string> Args;
        int Status;
        const char* Says;
    } rows[] = {
        {{"--release", "K25 MainBoard@3.00"}, 3, "holds no approved release K25 MainBoard@3.0"},
        {{"--release", "K25 MainBoard@4.00"}, 3, "holds no approved release K25 MainBoard@4.0"},
        {{"--release", "R35"}, 3, "holds no approved release R35"},
        {{"--release", "K25 MainBoard@4294967296"}, 2, "is no version"},
        {{"--release", "K25 MainBoard", "--product", "K15"}, 2, "does not agree with release"},
        {{"--release", "K25 MainBoard", "--expect-version", "7"}, 2, "does not agree with release"},
        {{"--release", "K25 MainBoard", file}, 2, "leave out FILE"},
        {{"--product", Product, "--releases-only", file}, 2, "releases only"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Args[1]);
        std::vector<std::string> args = Args(row.Args);
        // The port goes after the row's own arguments, so in the last two rows a switch follows
        // FILE.
        args.insert(args.end(), {"--port", "COM1"});
        const FlashResult run = RunFlash(args, Environment(), Patience);
        EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
        EXPECT_NE(run.Err.find(row.Says), std::string::npos) << run.Err;
        // One newline means one line of message, with no usage text or second complaint after it.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    }
    // The unit leaves this file once it receives an image. It has been running through all the
    // rows, so one check at the end covers them together.
    EXPECT_FALSE(std::filesystem::exists(Received(1)));
    EXPECT_TRUE(Journaled(JournalPath()).empty());

    // --releases-only from the station's configuration file, as every switch.
    const std::string conf = Folder.Path() + "/no-system.conf";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the tool starts.
    std::ofstream(conf) << "releases-only = true\nproduct = \"" << Product << "\"\n";
    // No --releases-only among these arguments: the refusal can only stem from the configuration
    // file.
    const FlashResult configured = RunFlash(Args({"--port", "COM1", file}), Environment(), Patience);
    EXPECT_EQ(configured.Status, 2) << configured.Out << configured.Err;
    EXPECT_NE(configured.Err.find("releases only"), std::string::npos) << configured.Err;
    EXPECT_FALSE(std::filesystem::exists(Received(1)));
}

// With the database away, the release fetched last is flashed from the
// cache, and the run and the record say so; bytes tampered with in the cache
// are refused and the entry dropped.
TEST_F(FlashReleaseTest, WithTheDatabaseAwayTheCachedReleaseIsFlashed) {
    AddRelease(NewVersion, true);
    auto unit = Antenna(1, {"--version-after", std::to_string(NewVersion)});
    ASSERT_TRUE(unit->Started());
    const std::vector<std::string> args = Args({"--release", Product, "--port", "COM1"});
    // This run, with the database up, is what fills the cache for the later ones.
    const FlashResult first = RunFlash(args, Environment(), Patience);
    ASSERT_EQ(first.Status, 0) << first.Out << first.Err;
    EXPECT_NE(first.Out.find(std::string("release ") + NewLabel), std::string::npos) << first.Out;

    ASSERT_TRUE(Cluster->Stop());
    // Removed so that the image compared below must come from the second run and not be left over
    // from the first.
    std::filesystem::remove(Received(1));
    const std::string logs = Folder.Path() + "/logs";
    // A copy, because args is used again further down without --json to check the output meant for
    // people.
    std::vector<std::string> json = args;
    json.insert(json.end(), {"--json", "--log-dir", logs});
    const FlashResult cached = RunFlash(json, Environment(), Patience);
    ASSERT_EQ(cached.Status, 0) << cached.Out << cached.Err;
    EXPECT_EQ(ReadWholeFile(Received(1)), Image);
    const Json fetched = EventOf(JsonLines(cached.Out), "release");
    EXPECT_EQ(fetched["release"], NewLabel);
    EXPECT_EQ(fetched["from_cache"], true);
    EXPECT_FALSE(fetched["store_problem"].get<std::string>().empty());
    // The output carries the reason the store could not be reached, and that text must not give
    // away the password from the connection string.
    EXPECT_EQ(cached.Out.find(StationPassword), std::string::npos);
    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    // Fatal because both entries are indexed below. The runs follow one another, so entry 0 is the
    // run with the database and entry 1 the run from the cache.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].Release, NewLabel);
    EXPECT_TRUE(attempts[1].ReleaseFromCache);
    EXPECT_FALSE(attempts[0].ReleaseFromCache);
    EXPECT_EQ(attempts[1].Result, AttemptResult::Succeeded);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().string().ends_with("-COM1.log")) {
            const std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
            log.assign(bytes.begin(), bytes.end());
        }
    EXPECT_NE(log.find(std::string("release: ") + NewLabel + ", from the station's cache: "),
              std::string::npos)
        << log;

    // The human line says so too.
    const FlashResult said = RunFlash(args, Environment(), Patience);
    EXPECT_EQ(said.Status, 0) << said.Out << said.Err;
    EXPECT_NE(said.Out.find("from the cache: " + std::string(NewLabel)), std::string::npos) << said.Out;

    // Cleared again, so that the check after the refused run shows whether that run sent anything.
    std::filesystem::remove(Received(1));
    const std::string digest = fetched["sha256"];
    // A cached release lies in a folder named by its SHA-256, under the name of its image file.
    const std::string cachedFile = ReleaseCache() + "/" + digest + "/K25hostfrimwareV7.bin";
    std::vector<uint8_t> changed = Image;
    // One flipped bit leaves the size as it was, so a comparison of lengths would not notice it
    // and the digest has to.
    changed[100] ^= 0x01;
    {
        // The inner scope closes the stream, so the changed bytes are on disk before the tool
        // reads them.
        std::ofstream out(cachedFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(changed.data()),
                  static_cast<std::streamsize>(changed.size()));
    }
    const FlashResult tampered = RunFlash(args, Environment(), Patience);
    // The database is still stopped, so the image cannot be fetched again and the run ends with 3,
    // as when no release is found.
    EXPECT_EQ(tampered.Status, 3) << tampered.Out << tampered.Err;
    EXPECT_NE(tampered.Err.find("does not match its SHA-256"), std::string::npos) << tampered.Err;
    EXPECT_FALSE(std::filesystem::exists(ReleaseCache() + "/" + digest));
    EXPECT_FALSE(std::filesystem::exists(Received(1)));
    // Three attempts: the first run and the two from the cache. The refused run adds none.
    EXPECT_EQ(Journaled(JournalPath()).size(), 3u);
}

// A station left watching asks the store again: once the release it flashes
// is retired the next unit is refused untouched, once another is approved
// the next unit gets that one, and a store gone away changes nothing.
TEST_F(FlashReleaseTest, AWatchingStationFollowsTheReleasesOfTheShift) {
    const int64_t first = AddRelease(123, true);
    // Copied now, because the second AddRelease below replaces Image.
    const std::vector<uint8_t> firstImage = Image;
    const std::string logs = Folder.Path() + "/logs";
    std::map<std::string, std::string> environment = Environment();
    // A short recheck interval lets the station notice a retirement or an approval well within the
    // time the test waits.
    environment["PELLOR_FLASH_RELEASE_RECHECK_MS"] = "200";
    // No --port is given: the units appear while the station is already running, and it has to
    // pick them up by itself.
    FlashProcess station(Args({"--release", "k25-mainboard", "--watch", "--json", "--log-dir", logs}),
                         environment);
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience)) << station.Out() << station.Err();
    const auto lineWith = [](std::vector<std::string> parts) {
        // Captures parts by value, since the returned matcher outlives the call that made it.
        return [parts](const std::string& line) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& part) { return line.find(part) != std::string::npos; });
        };
    };
    const auto resultOf = [&](const std::string& port) {
        return lineWith({"\"event\":\"result\"", "\"port\":\"" + port + "\""});
    };

    auto one = Antenna(1, {"--version-after", "123"});
    ASSERT_TRUE(one->Started());
    // The first unit must be finished before the release is retired, or it might be refused as
    // well.
    ASSERT_TRUE(station.WaitForLine(resultOf("COM1"), Patience)) << station.Out() << station.Err();

    Retire(first);
    // Waiting for this event makes sure the station knows of the retirement before the next unit
    // appears.
    ASSERT_TRUE(station.WaitForLine(lineWith({"\"release_withdrawn\"", "K25 MainBoard@1.23"}), Patience))
        << station.Out() << station.Err();
    // A bare far end in place of an antenna, so the test itself can see whether a single byte was
    // sent to it.
    FarEnd untouched;
    ASSERT_TRUE(untouched.LinkAs(Folder.Path(), 2));
    ASSERT_TRUE(station.WaitForLine(resultOf("COM2"), Patience)) << station.Out() << station.Err();
    // COM2's result is already out, so anything sent would be waiting to be read and no further
    // time is needed.
    EXPECT_TRUE(untouched.Receive(1, std::chrono::milliseconds(0)).empty());

    // 6000 bytes against the first release's 5000, so the two images differ and a unit given the
    // wrong one is noticed.
    AddRelease(124, true, false, 6000);
    const std::vector<uint8_t> secondImage = Image;
    ASSERT_TRUE(station.WaitForLine(lineWith({"\"release_changed\"", "K25 MainBoard@1.24"}), Patience))
        << station.Out() << station.Err();
    auto three = Antenna(3, {"--version-after", "124"});
    ASSERT_TRUE(three->Started());
    ASSERT_TRUE(station.WaitForLine(resultOf("COM3"), Patience)) << station.Out() << station.Err();

    // Asked while the store is away, the station keeps what it has.
    ASSERT_TRUE(Cluster->Stop());
    // An outage prints no release event to wait for, so the test sleeps instead: 1000 ms leaves
    // room for several rechecks at 200 ms before the next unit appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto four = Antenna(4, {"--version-after", "124"});
    ASSERT_TRUE(four->Started());
    ASSERT_TRUE(station.WaitForLine(resultOf("COM4"), Patience)) << station.Out() << station.Err();
    station.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT.
    ASSERT_EQ(station.WaitForExit(Patience), 130) << station.Out() << station.Err();

    EXPECT_EQ(ReadWholeFile(Received(1)), firstImage);
    EXPECT_EQ(ReadWholeFile(Received(3)), secondImage);
    EXPECT_EQ(ReadWholeFile(Received(4)), secondImage);
    const std::vector<Json> events = JsonLines(station.Out());
    const Json refused = EventOf(events, "result", "COM2");
    EXPECT_EQ(refused["result"], "failed");
    EXPECT_EQ(refused["cause"], "release_withdrawn");
    EXPECT_NE(refused["error"].get<std::string>().find("K25 MainBoard@1.23"), std::string::npos) << refused;
    EXPECT_EQ(EventOf(events, "release_changed")["sha256"], records::DigestOf(secondImage));
    // Exactly two, the withdrawal and the change. A third would mean the outage had been announced
    // as a change; the plain "release" event lacks the underscore and is not counted.
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const Json& event) { return event.value("event", "").starts_with("release_"); }),
        2)
        << station.Out();

    // Each flashed unit's record names the release it got, checked against
    // that release's version; the refused unit has none.
    const std::vector<AttemptRecord> attempts = Journaled(JournalPath());
    // Fatal, because the loop below runs to attempts.size() and indexes rows with it.
    ASSERT_EQ(attempts.size(), 3u);
    const struct {
        const char* Port;
        const char* Release;
    } rows[] = {
        {"COM1", "K25 MainBoard@1.23"}, {"COM3", "K25 MainBoard@1.24"}, {"COM4", "K25 MainBoard@1.24"}};
    // Position is enough here: the test waits for each result before adding the next unit, so the
    // journal has them in the order of rows.
    for (size_t i = 0; i < attempts.size(); ++i) {
        SCOPED_TRACE(rows[i].Port);
        EXPECT_EQ(attempts[i].Port, rows[i].Port);
        EXPECT_EQ(attempts[i].Release, rows[i].Release);
        // This holds for COM4 too, though the store was away by then: the station had fetched that
        // release from the store itself.
        EXPECT_FALSE(attempts[i].ReleaseFromCache);
        EXPECT_EQ(attempts[i].Result, AttemptResult::Succeeded);
        EXPECT_EQ(attempts[i].VersionAfter, i == 0 ? 123u : 124u);
    }
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().string().ends_with("-COM3.log")) {
            const std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
            log.assign(bytes.begin(), bytes.end());
        }
    EXPECT_NE(log.find("release: K25 MainBoard@1.24"), std::string::npos) << log;
}

// The cached image damaged under a watching station while the store
// answers: the next unit waits while the release is fetched again, and gets
// it whole.
TEST_F(FlashReleaseTest, AWatchingStationFetchesADamagedCachedImageAgain) {
    AddRelease(123, true);
    FlashProcess station(Args({"--release", "k25-mainboard", "--watch", "--json"}), Environment());
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(station.WaitForLine(WatchingLine, Patience)) << station.Out() << station.Err();
    const auto resultOf = [](const std::string& port) {
        return [port](const std::string& line) {
            return line.find("\"event\":\"result\"") != std::string::npos &&
                   line.find("\"port\":\"" + port + "\"") != std::string::npos;
        };
    };
    auto one = Antenna(1, {"--version-after", "123"});
    ASSERT_TRUE(one->Started());
    // The flash has to be over before the cached file is overwritten, or the damage could reach
    // this unit instead of the next.
    ASSERT_TRUE(station.WaitForLine(resultOf("COM1"), Patience)) << station.Out() << station.Err();

    const std::string cached = ReleaseCache() + "/" + records::DigestOf(Image) + "/K25hostfrimwareV7.bin";
    std::vector<uint8_t> damaged = Image;
    // The same single-bit change as in the test with the database away, but here the store can
    // supply the image again, so success is expected and not a refusal.
    damaged[100] ^= 0x01;
    {
        std::ofstream out(cached, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(damaged.data()),
                  static_cast<std::streamsize>(damaged.size()));
    }
    auto two = Antenna(2, {"--version-after", "123"});
    ASSERT_TRUE(two->Started());
    ASSERT_TRUE(station.WaitForLine(resultOf("COM2"), Patience)) << station.Out() << station.Err();
    station.Signal(SIGINT);
    ASSERT_EQ(station.WaitForExit(Patience), 130) << station.Out() << station.Err();

    EXPECT_EQ(ReadWholeFile(Received(2)), Image);
    // The cache itself must be whole again too, not just the image sent to the unit.
    EXPECT_EQ(ReadWholeFile(cached), Image);
    const std::vector<Json> events = JsonLines(station.Out());
    EXPECT_EQ(EventOf(events, "result", "COM2")["result"], "succeeded") << station.Out();
    // Shows that the damage was noticed and the release fetched anew; without this event the unit
    // might have been served from a copy that never touched the damaged file.
    EXPECT_FALSE(EventOf(events, "release_refetched").is_null()) << station.Out();
}

}  // namespace
}  // namespace pellor::test
