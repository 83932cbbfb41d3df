// pellor-line run as a user runs it: its switches and statuses, the
// database's schema and figures, a journal read offline.
#include <gtest/gtest.h>

#include "journal.h"
#include "line_fixture.h"
#include "program_run.h"
#include "record_fixtures.h"
#include "test_files.h"

namespace pellor::test {
namespace {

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
    for (const char* named : {"db", "status", "journal", "--last", "Exit status"})
        EXPECT_NE(help.Out.find(named), std::string::npos) << named;
    const ProgramResult version = Line({"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out.rfind("pellor-line ", 0), 0u) << version.Out;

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
        EXPECT_EQ(result.Status, 2);
        EXPECT_NE(result.Err.find("pellor-line: "), std::string::npos) << result.Err;
    }
}

class LineCommandTest : public LineTest {};

TEST_F(LineCommandTest, InitOnceThenMigrateSaysUpToDate) {
    ASSERT_TRUE(Cluster->CreateDatabase(Database + "_new"));
    const std::string fresh = Cluster->AdminConnInfo(Database + "_new");
    const ProgramResult init = Line({"db", "init", fresh});
    EXPECT_EQ(init.Status, 0) << init.Err;
    EXPECT_NE(init.Out.find("Applied 1 migration"), std::string::npos) << init.Out;

    const ProgramResult again = Line({"db", "init", fresh});
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Err.find("already has the line's schema (version 1)"), std::string::npos) << again.Err;

    const ProgramResult migrate = Line({"db", "migrate", fresh});
    EXPECT_EQ(migrate.Status, 0) << migrate.Err;
    EXPECT_NE(migrate.Out.find("up to date (version 1)"), std::string::npos) << migrate.Out;

    const ProgramResult asViewer = Line({"db", "migrate", Viewer()});
    EXPECT_EQ(asViewer.Status, 1);
    EXPECT_NE(asViewer.Err.find("permission denied"), std::string::npos) << asViewer.Err;
}

TEST_F(LineCommandTest, StatusShowsEachStation) {
    records::LineStore station(Station("station-1"));
    records::AttemptRecord failed = FullRecord("station-1", 1);
    failed.Started = records::UtcNow() - std::chrono::seconds(20);
    failed.Ended = failed.Started + std::chrono::seconds(5);
    records::AttemptRecord passed = FullRecord("station-1", 2);
    passed.UnitId = "SN-other";
    passed.Result = records::AttemptResult::Succeeded;
    passed.Cause.clear();
    ASSERT_TRUE(station.InsertBatch({failed, passed}));

    const ProgramResult status = Line({"status", Viewer()});
    EXPECT_EQ(status.Status, 0) << status.Err;
    EXPECT_NE(status.Out.find("station-1"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("1/2 50.0%"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("no_response"), std::string::npos) << status.Out;

    const ProgramResult asStation = Line({"status", Station("station-1")});
    EXPECT_EQ(asStation.Status, 1);
    EXPECT_NE(asStation.Err.find("permission denied"), std::string::npos) << asStation.Err;
}

TEST_F(LineCommandTest, ConnectionFailureIsOneLineWithoutThePassword) {
    const std::string password = "N0t-The-Right-0ne";
    for (const std::string& conninfo :
         {Cluster->ConnInfo("viewer", password, Database),
          "postgresql://viewer:" + password + "@/" + Database + "?host=" + Cluster->SocketFolder(),
          "host=/nowhere password=" + password + " broken"}) {
        SCOPED_TRACE(conninfo);
        const ProgramResult status = Line({"status", conninfo});
        EXPECT_EQ(status.Status, 3);
        EXPECT_EQ(status.Out.find(password), std::string::npos);
        EXPECT_EQ(status.Err.find(password), std::string::npos) << status.Err;
        EXPECT_EQ(std::count(status.Err.begin(), status.Err.end(), '\n'), 1) << status.Err;
    }
}

TEST(LineJournal, ShowsBacklogAndLatestAttemptsOffline) {
    TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    {
        records::Journal journal;
        ASSERT_TRUE(journal.Open(path));
        for (int serial = 0; serial < 3; ++serial)
            ASSERT_TRUE(journal.Finish(FullRecord("station-1", serial)));
        records::AttemptRecord hostile = FullRecord("station-\x1b[2J", 5);
        hostile.UnitId = "unit\x1b]0;title\x07";
        ASSERT_TRUE(journal.Finish(hostile));
        ASSERT_TRUE(journal.MarkUploaded({hostile.AttemptId}));
    }
    const ProgramResult shown = Line({"journal", "--last", "2", path});
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("Waiting for upload: 3"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("Uploaded: 1"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("station-?[2J"), std::string::npos) << shown.Out;
    EXPECT_EQ(shown.Out.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
    EXPECT_EQ(std::count(shown.Out.begin(), shown.Out.end(), '\n'), 9) << shown.Out;

    const ProgramResult missing = Line({"journal", folder.Path() + "/none.sqlite3"});
    EXPECT_EQ(missing.Status, 3);
    EXPECT_NE(missing.Err.find("none.sqlite3"), std::string::npos) << missing.Err;
}

}  // namespace
}  // namespace pellor::test
