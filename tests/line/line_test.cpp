// pellor-line run as a user runs it: its switches and statuses, the
// database's schema and figures, a journal read offline.
#include <gtest/gtest.h>

#include <fstream>

#include "journal.h"
#include "line_fixture.h"
#include "program_run.h"
#include "record_fixtures.h"
#include "release.h"
#include "test_files.h"

namespace pellor::test {
namespace {

// Puts the program's path in front of args, so a caller lists just what a user would type after
// the program's name. The checks then read Status, Out and Err from the finished run.
ProgramResult Line(const std::vector<std::string>& args) {
    std::vector<std::string> command = {PELLOR_LINE_PATH};
    command.insert(command.end(), args.begin(), args.end());
    // No PG* variable or home folder of the caller's may steer it.
    return RunProgram(command, {{"PGPASSWORD", ""}, {"PGSERVICE", ""}, {"PGHOST", ""}, {"PGUSER", ""}},
                      std::chrono::seconds(60));
}

TEST(LineCommand, SwitchesAndBadUsage) {
    const ProgramResult help = Line({"--help"});
    EXPECT_EQ(help.Status, 0);
    // The words are looked for one by one, so the help may be reworded or laid out anew as long as
    // each of them still appears.
    for (const char* named : {"db", "status", "journal", "release", "--last", "Exit status"})
        EXPECT_NE(help.Out.find(named), std::string::npos) << named;
    const ProgramResult version = Line({"--version"});
    EXPECT_EQ(version.Status, 0);
    // rfind with position 0 looks at the start of the text alone, so this is a starts-with test:
    // the prefix later in the output gives npos, not 0.
    EXPECT_EQ(version.Out.rfind("pellor-line ", 0), 0u) << version.Out;

    // The empty inner list runs the program with no arguments. The others lack a subcommand or a
    // connection string, name an unknown command, or give --last something that is not a number.
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"db"},
                                                       {"db", "init"},
                                                       {"status"},
                                                       {"frobnicate"},
                                                       {"journal", "--last", "x"},
                                                       {"db", "drop", "x"}};
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramResult result = Line(args);
        // Status 2 stands for a bad command line. The tests below expect 1 when a well-formed
        // request is refused and 3 when the database or journal cannot be opened.
        EXPECT_EQ(result.Status, 2);
        EXPECT_NE(result.Err.find("pellor-line: "), std::string::npos) << result.Err;
    }
}

// Adds nothing to LineTest but a suite name of its own. GoogleTest does not allow TEST and TEST_F
// under one suite name, and the LineCommand test above needs no database.
class LineCommandTest : public LineTest {};

TEST_F(LineCommandTest, InitOnceThenMigrateSaysUpToDate) {
    // Init needs a database without the schema, so it gets a second one beside the fixture's own,
    // which the other tests use with its schema in place.
    ASSERT_TRUE(Cluster->CreateDatabase(Database + "_new"));
    const std::string fresh = Cluster->AdminConnInfo(Database + "_new");
    const ProgramResult init = Line({"db", "init", fresh});
    EXPECT_EQ(init.Status, 0) << init.Err;
    // The schema version equals the number of migrations, so the expected texts follow the list:
    // with 7 migrations, init must say 7 applied and the later messages must say version 7.
    const std::string latest = std::to_string(records::LineMigrations().size());
    EXPECT_NE(init.Out.find("Applied " + latest + " migrations"), std::string::npos) << init.Out;

    // A second init must refuse and name the version it found, while migrate on the same database
    // below succeeds with nothing to do and so can be repeated.
    const ProgramResult again = Line({"db", "init", fresh});
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Err.find("already has the line's schema (version " + latest + ")"), std::string::npos)
        << again.Err;

    const ProgramResult migrate = Line({"db", "migrate", fresh});
    EXPECT_EQ(migrate.Status, 0) << migrate.Err;
    EXPECT_NE(migrate.Out.find("up to date (version " + latest + ")"), std::string::npos) << migrate.Out;

    // The viewer can connect but not migrate. The refusal is the server's own, so the status is 1
    // and not the 3 of a failed connection.
    const ProgramResult asViewer = Line({"db", "migrate", Viewer()});
    EXPECT_EQ(asViewer.Status, 1);
    EXPECT_NE(asViewer.Err.find("permission denied"), std::string::npos) << asViewer.Err;
}

TEST_F(LineCommandTest, StatusShowsEachStation) {
    records::LineStore station(Station("station-1"));
    records::AttemptRecord failed = FullRecord("station-1", 1);
    failed.Started -= std::chrono::microseconds(1);  // still today, however close to midnight
    // Ended is counted from the start already moved back, so the attempt lasts exactly five
    // seconds.
    failed.Ended = failed.Started + std::chrono::seconds(5);
    records::AttemptRecord passed = FullRecord("station-1", 2);
    // A different unit with a success, beside one failure, gives the 1/2 and 50.0% expected below.
    // Clearing the cause leaves the failed record as the one that can supply no_response.
    passed.UnitId = "SN-other";
    passed.Result = records::AttemptResult::Succeeded;
    passed.Cause.clear();
    ASSERT_TRUE(station.InsertBatch({failed, passed}));

    const ProgramResult status = Line({"status", Viewer()});
    EXPECT_EQ(status.Status, 0) << status.Err;
    EXPECT_NE(status.Out.find("station-1"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("1/2 50.0%"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("no_response"), std::string::npos) << status.Out;

    // The station's login may insert attempts, as it did above, but may not read the line's
    // figures.
    const ProgramResult asStation = Line({"status", Station("station-1")});
    EXPECT_EQ(asStation.Status, 1);
    EXPECT_NE(asStation.Err.find("permission denied"), std::string::npos) << asStation.Err;
}

TEST_F(LineCommandTest, ConnectionFailureIsOneLineWithoutThePassword) {
    const std::string password = "N0t-The-Right-0ne";
    // Three ways to fail: keyword form with a wrong password, the same as a URI whose host is the
    // socket folder given in the query, and a string that cannot be parsed because its last word
    // has no equals sign.
    for (const std::string& conninfo :
         {Cluster->ConnInfo("viewer", password, Database),
          "postgresql://viewer:" + password + "@/" + Database + "?host=" + Cluster->SocketFolder(),
          "host=/nowhere password=" + password + " broken"}) {
        SCOPED_TRACE(conninfo);
        const ProgramResult status = Line({"status", conninfo});
        EXPECT_EQ(status.Status, 3);
        EXPECT_EQ(status.Out.find(password), std::string::npos);
        EXPECT_EQ(status.Err.find(password), std::string::npos) << status.Err;
        // Exactly one newline is allowed, so a library message that ends in a newline or spans
        // several lines must be folded into one.
        EXPECT_EQ(std::count(status.Err.begin(), status.Err.end(), '\n'), 1) << status.Err;
    }
}

TEST_F(LineCommandTest, ReleaseAddedApprovedByAnotherLoginAndFetched) {
    const std::string password = "r3lease-Manager-pw";
    // Two logins hold the same role because a release's adder may not approve it. With a single
    // manager the approval below could not succeed.
    ASSERT_TRUE(Cluster->CreateLogin("engineer-a", password, {records::ReleaseManagerRole}));
    ASSERT_TRUE(Cluster->CreateLogin("engineer-b", password, {records::ReleaseManagerRole}));
    const std::string engineerA = Cluster->ConnInfo("engineer-a", password, Database);
    const std::string engineerB = Cluster->ConnInfo("engineer-b", password, Database);
    TempFolder folder;
    const std::vector<uint8_t> image = PatternBytes(5000);
    // The name must contain the product followed by hostfrimwareV, in exactly this spelling; the
    // R35 case below shows the program insisting on it.
    const std::string file = folder.Write("K15hostfrimwareV123.bin", image);
    // args is taken by value, so the insertion changes a copy and not the caller's list. The store
    // switch goes between the release command and its subcommand.
    auto release = [](const std::string& store, std::vector<std::string> args) {
        args.insert(args.begin(), {"release", "--store", store});
        return Line(args);
    };
    // One line on standard error, with no password in it.
    auto saysOnce = [&password](const ProgramResult& result, const std::string& text) {
        EXPECT_NE(result.Err.find(text), std::string::npos) << result.Err;
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
        // Both passwords are looked for, since the refused call may have been made by an engineer
        // or by the station.
        for (const std::string& secret : {password, std::string(StationPassword)})
            EXPECT_EQ(result.Err.find(secret), std::string::npos) << result.Err;
    };

    // The file stands between switches on purpose, so --notes must still be read after it. This is
    // the database's first release, and the commands below rely on its number being 1.
    const ProgramResult added =
        release(engineerA, {"add", "--product", "K15", "--version", "1.23", file, "--notes", "tilt limit"});
    EXPECT_EQ(added.Status, 0) << added.Err;
    EXPECT_NE(added.Out.find("Added release 1: K15 1.23"), std::string::npos) << added.Out;

    const ProgramResult byAdder = release(engineerA, {"approve", "1"});
    EXPECT_EQ(byAdder.Status, 1);
    saysOnce(byAdder, "another login must approve it");
    // The version differs from release 1 and is well formed, written without a point, so the
    // missing role is what refuses it, not a duplicate or a usage error.
    const ProgramResult byStation = release(Station(), {"add", "--product", "K15", "--version", "124", file});
    EXPECT_EQ(byStation.Status, 1);
    saysOnce(byStation, "takes a member of pellor_release_manager");
    // The command line itself is sound, so a K15 file offered for R35 is a refusal with status 1,
    // not bad usage with status 2.
    const ProgramResult wrongFile =
        release(engineerA, {"add", "--product", "R35", "--version", "1.24", file});
    EXPECT_EQ(wrongFile.Status, 1);
    saysOnce(wrongFile, "must contain R35hostfrimwareV");

    const ProgramResult approved = release(engineerB, {"approve", "1"});
    EXPECT_EQ(approved.Status, 0) << approved.Err;
    // A station may list releases but not add them. The list must also name the login that
    // approved, here engineer-b.
    const ProgramResult listed = release(Station(), {"list", "--product", "K15"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    for (const char* shown : {"K15", "1.23", "approved", "engineer-b", "K15hostfrimwareV123.bin"})
        EXPECT_NE(listed.Out.find(shown), std::string::npos) << shown << "\n" << listed.Out;
    const ProgramResult shown = release(Viewer(), {"show", "1"});
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("tilt limit"), std::string::npos) << shown.Out;

    const std::string copy = folder.Path() + "/copy.bin";
    const ProgramResult got = release(Station(), {"get", "1", "--output", copy});
    EXPECT_EQ(got.Status, 0) << got.Err;
    // Comparing all 5000 bytes proves the image came through add, the database and get whole and
    // unchanged.
    EXPECT_EQ(ReadWholeFile(copy), image);

    const ProgramResult missing = release(Station(), {"show", "9"});
    EXPECT_EQ(missing.Status, 1);
    saysOnce(missing, "there is no release 9");

    // 4294967296 is 2^32, one more than 32 unsigned bits hold, and 1.234 has three digits after
    // the point. The rest lack a product, a numeric release, an output path or a release number.
    const std::vector<std::vector<std::string>> bad = {
        {"add", "--product", "K15", "--version", "4294967296", file},
        {"add", "--product", "K15", "--version", "1.234", file},
        {"add", "--version", "1.23", file},
        {"approve", "first"},
        {"get", "1"},
        {"retire"}};
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Run as a release manager, so no missing role can be the reason for the failure.
        EXPECT_EQ(release(engineerA, args).Status, 2);
    }
}

// What the store cannot keep is refused at add, before the database, with a
// sentence that says why; a draft added by mistake can be removed by a
// release manager, freeing its version, and nothing else can be; a release
// of 128 MiB or more, added by other means, still moves.
TEST_F(LineCommandTest, ReleasesTheStoreCannotKeepAreRefusedAndADraftCanBeRemoved) {
    const std::string password = "r3lease-Manager-pw";
    ASSERT_TRUE(Cluster->CreateLogin("remover-a", password, {records::ReleaseManagerRole}));
    ASSERT_TRUE(Cluster->CreateLogin("remover-b", password, {records::ReleaseManagerRole}));
    const std::string removerA = Cluster->ConnInfo("remover-a", password, Database);
    const std::string removerB = Cluster->ConnInfo("remover-b", password, Database);
    auto release = [](const std::string& store, std::vector<std::string> args) {
        args.insert(args.begin(), {"release", "--store", store});
        return Line(args);
    };
    TempFolder folder;
    const std::string large = folder.Path() + "/K15hostfrimwareV9.bin";
    {
        // The braces close the stream, so the file has its full size on disk before the program
        // reads it. A byte written at offset N makes a file of N + 1 bytes.
        std::ofstream out(large, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(records::MaxReleaseImageBytes));
        out.put('x');  // one byte over, the rest a hole
    }
    // Each row pairs a file with words its refusal must contain. The lone byte e9 opens a
    // three-byte UTF-8 sequence, but a full stop follows it, so the name is not valid UTF-8.
    const struct {
        std::string File;
        const char* Says;
    } refused[] = {
        {large, "at most 64 MiB"},
        {folder.Write("K15hostfrimwareV1\n.bin", PatternBytes(100)), "control character"},
        {folder.Write("K15hostfrimwareV\xe9.bin", PatternBytes(100)), "not UTF-8"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.Says);
        const ProgramResult result =
            release(removerA, {"add", "--product", "K15", "--version", "9", row.File});
        EXPECT_EQ(result.Status, 1) << result.Err;
        EXPECT_NE(result.Err.find(row.Says), std::string::npos) << result.Err;
        // PostgreSQL labels its failures ERROR, so that word here would mean the file had got as
        // far as the server.
        EXPECT_EQ(result.Err.find("ERROR"), std::string::npos) << "not the database's words: " << result.Err;
    }
    EXPECT_EQ(Cluster->QueryValue("SELECT count(*) FROM releases", Database), "0");
    // A product nobody makes is a bad command line, as a missing switch is.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"add", "--product", "K99"},
                                                 {"add", "--product", "K99", "--version", "1", large}}) {
        // The second command is complete and its file is over the limit, which alone would give
        // status 1. Status 2 shows that the product is judged first.
        const ProgramResult result = release(removerA, args);
        EXPECT_EQ(result.Status, 2) << result.Err;
    }

    const std::string file = folder.Write("K15hostfrimwareV2.bin", PatternBytes(5000));
    // This add takes number 1, which the removals below use; the refused adds above used up no
    // number.
    ASSERT_EQ(release(removerA, {"add", "--product", "K15", "--version", "2", file}).Status, 0);
    const ProgramResult byStation = release(Station(), {"remove", "1"});
    EXPECT_EQ(byStation.Status, 1);
    EXPECT_NE(byStation.Err.find("pellor_release_manager"), std::string::npos) << byStation.Err;
    // Any holder of the role will do: remover-b removes a draft that remover-a added.
    const ProgramResult removed = release(removerB, {"remove", "1"});
    EXPECT_EQ(removed.Status, 0) << removed.Err;
    // The same version is accepted again, but under number 2, because the removed release's number
    // is not reused.
    ASSERT_EQ(release(removerA, {"add", "--product", "K15", "--version", "2", file}).Status, 0)
        << "the version is free again";
    ASSERT_EQ(release(removerB, {"approve", "2"}).Status, 0);
    // Remover-a has the role and added this release, so its approved state is all that stands in
    // the way.
    const ProgramResult approved = release(removerA, {"remove", "2"});
    EXPECT_EQ(approved.Status, 1);
    EXPECT_NE(approved.Err.find("only a draft can be removed"), std::string::npos) << approved.Err;
    EXPECT_EQ(release(removerA, {"remove", "9"}).Status, 1);

    // Inserted directly because add stops at 64 MiB. 134217729 is 128 * 1024 * 1024 + 1, and each
    // x becomes one byte in UTF-8, so the image is one byte over 128 MiB.
    const std::optional<std::string> id = Cluster->QueryValue(
        "INSERT INTO releases (product, version, version_text, image, image_name, image_size, image_sha256) "
        "SELECT 'K15', 3, '0.03', image, 'K15hostfrimwareV3.bin', length(image), encode(sha256(image), "
        "'hex') "
        "FROM (SELECT convert_to(repeat('x', 134217729), 'UTF8') AS image) AS made RETURNING release_id",
        Database);
    ASSERT_EQ(id, "3");
    const ProgramResult big = release(removerB, {"approve", "3"});
    EXPECT_EQ(big.Status, 0) << big.Err;
    const ProgramResult retired = release(removerB, {"retire", "3"});
    EXPECT_EQ(retired.Status, 0) << retired.Err;
}

TEST(LineJournal, ShowsBacklogAndLatestAttemptsOffline) {
    TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    {
        // The braces close the journal before the program opens the same file.
        records::Journal journal;
        ASSERT_TRUE(journal.Open(path));
        for (int serial = 0; serial < 3; ++serial)
            ASSERT_TRUE(journal.Finish(FullRecord("station-1", serial)));
        // The station holds the sequence that clears a screen and the unit one that sets a window
        // title. Finished last, this record is among the two that --last 2 shows.
        records::AttemptRecord hostile = FullRecord("station-\x1b[2J", 5);
        hostile.UnitId = "unit\x1b]0;title\x07";
        ASSERT_TRUE(journal.Finish(hostile));
        // One of the four finished attempts is marked uploaded, which leaves the three waiting
        // that the output must report.
        ASSERT_TRUE(journal.MarkUploaded({hostile.AttemptId}));
    }
    const ProgramResult shown = Line({"journal", "--last", "2", path});
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("Waiting for upload: 3"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("Uploaded: 1"), std::string::npos) << shown.Out;
    // Just the escape byte becomes a question mark; the printable rest of the sequence stays, so
    // the reader still sees that something odd was recorded.
    EXPECT_NE(shown.Out.find("station-?[2J"), std::string::npos) << shown.Out;
    EXPECT_EQ(shown.Out.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    // The exact line count catches --last being ignored, since four attempts are stored and two
    // were asked for, and also a stray line break from a record.
    EXPECT_EQ(std::count(shown.Out.begin(), shown.Out.end(), '\n'), 9) << shown.Out;

    const ProgramResult missing = Line({"journal", folder.Path() + "/none.sqlite3"});
    EXPECT_EQ(missing.Status, 3);
    EXPECT_NE(missing.Err.find("none.sqlite3"), std::string::npos) << missing.Err;

    // Records the line's database refused: counted apart, each with its reason.
    {
        records::Journal journal;
        ASSERT_TRUE(journal.Open(path));
        std::vector<records::AttemptRecord> oldest;
        ASSERT_TRUE(journal.Backlog(1, oldest));
        // The size is asserted first because oldest[0] below would be undefined on an empty list.
        ASSERT_EQ(oldest.size(), 1u);
        // Setting one record aside takes it out of the backlog, so the three waiting become two
        // waiting and one set aside. Its reason carries an escape byte too, to be replaced like
        // those in the records.
        ASSERT_TRUE(journal.SetAside(oldest[0].AttemptId, "refused: \x1b[2J no such station"));
    }
    const ProgramResult setAside = Line({"journal", "--last", "2", path});
    EXPECT_EQ(setAside.Status, 0) << setAside.Err;
    EXPECT_NE(setAside.Out.find("Waiting for upload: 2"), std::string::npos) << setAside.Out;
    EXPECT_NE(setAside.Out.find("Set aside, refused by the line's database: 1"), std::string::npos)
        << setAside.Out;
    EXPECT_NE(setAside.Out.find("refused: ?[2J no such station"), std::string::npos) << setAside.Out;
    EXPECT_EQ(setAside.Out.find('\x1b'), std::string::npos);
}

// The last pruning that removed attempts is shown; a journal never pruned
// shows none.
TEST(LineJournal, SaysWhenItWasLastPruned) {
    using namespace std::chrono;
    TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    // This journal stays open for the whole test, so the program must be able to read the file
    // while another process holds it.
    records::Journal journal;
    ASSERT_TRUE(journal.Open(path));
    for (int serial = 0; serial < 3; ++serial) {
        records::AttemptRecord record = FullRecord("station-1", serial);
        record.Ended = records::UtcNow() - days(500);
        // Started is counted back from Ended, so the old attempt still begins before it ends.
        record.Started = *record.Ended - seconds(80);
        ASSERT_TRUE(journal.Finish(record));
        // Serial 0 stays waiting while 1 and 2 are uploaded, so the pruning below has both kinds
        // to choose between.
        if (serial > 0) {
            ASSERT_TRUE(journal.MarkUploaded({record.AttemptId}));
        }
    }
    const ProgramResult never = Line({"journal", path});
    EXPECT_EQ(never.Status, 0) << never.Err;
    EXPECT_EQ(never.Out.find("pruned"), std::string::npos) << never.Out;

    uint64_t removed = 0;
    // All three attempts ended 500 days ago, before the 400-day limit, yet just the two uploaded
    // ones go. Age alone never removes an attempt still waiting for upload, hence one left waiting
    // at the end.
    ASSERT_TRUE(journal.Prune(records::UtcNow() - days(400), removed));
    ASSERT_EQ(removed, 2u);
    const ProgramResult shown = Line({"journal", path});
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("Last pruned: "), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find(", 2 uploaded attempts that ended before "), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("Waiting for upload: 1"), std::string::npos) << shown.Out;
}

}  // namespace
}  // namespace pellor::test
