// The line's store against a real PostgreSQL: the schema, the roles' limits,
// hostile values, and what a dead or stalled server does to a call.
#include <pqxx/pqxx>

#include <chrono>
#include <thread>

#include "line_fixture.h"
#include "record_fixtures.h"

namespace pellor::records {
namespace {

using test::FullRecord;
using test::LineTest;
using Clock = std::chrono::steady_clock;

// Checks LineStore from the outside: what its calls return, and what the database holds
// afterwards. Attempts go in through a station's store and come back through a viewer's, because
// neither login may do the other's work; the owner's store runs the migrations. Refusals are
// recognised by a piece of the Outcome's text, so rewording a message in the store can fail a test
// here. The stall test freezes the shared server and has to thaw it before going on.
bool Mentions(const Outcome& outcome, const std::string& text) {
    return outcome.Reason().find(text) != std::string::npos;
}

TEST_F(LineTest, MigrationsAreNumberedAndRunOnce) {
    LineStore owner(Owner());
    // Starts at a value no schema has, so the number compared below must have come from the call.
    int version = -1;
    ASSERT_TRUE(owner.SchemaVersion(version));
    EXPECT_EQ(version, static_cast<int>(LineMigrations().size()));
    int applied = -1;
    ASSERT_TRUE(owner.Migrate(applied));
    // SetUp has already migrated this database, so a second run finds nothing left to apply.
    EXPECT_EQ(applied, 0);
    // The version table holds one row for each migration, so a migration recorded twice would show
    // here.
    EXPECT_EQ(Cluster->QueryValue("SELECT count(*) FROM pellor_schema_version", Database),
              std::to_string(LineMigrations().size()));

    ASSERT_TRUE(Cluster->CreateDatabase(Database + "_empty"));
    LineStore empty(Cluster->AdminConnInfo(Database + "_empty"));
    // A database that was never migrated is no error: the call succeeds and gives version 0.
    ASSERT_TRUE(empty.SchemaVersion(version));
    EXPECT_EQ(version, 0);
}

// A migration over years of attempts, or one waiting its turn behind
// another program's, outlasts any statement of a station's.
TEST_F(LineTest, AMigrationOutlastsTheQueryTimeout) {
    pqxx::connection other(Owner());
    pqxx::work migrating(other);
    // Holds off the Migrate below until the commit: this lock mode conflicts with itself and with
    // writes, though not with plain reads.
    migrating.exec0("LOCK TABLE pellor_schema_version IN EXCLUSIVE MODE");
    std::thread done([&migrating] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        migrating.commit();
    });
    // The second value, 1 s, is the query timeout. The lock is held for 2.5 s, so a Migrate bound
    // by that timeout would fail here.
    LineStore owner(Owner(), {std::chrono::seconds(5), std::chrono::seconds(1)});
    int applied = -1;
    const Outcome migrated = owner.Migrate(applied);
    // Joined before any check, since destroying a thread that is still joinable ends the whole
    // program.
    done.join();
    EXPECT_TRUE(migrated) << migrated.Reason();
    EXPECT_EQ(applied, 0);
}

TEST_F(LineTest, RecordComesBackExactlyAndOnlyOnce) {
    LineStore station(Station());
    const AttemptRecord full = FullRecord("station-1");
    // Sets little beyond what BeginAttempt gives, so fields left unset must also come back equal,
    // next to a record with all of them filled.
    AttemptRecord bare = BeginAttempt("station-1");
    bare.Result = AttemptResult::Succeeded;
    bare.Ended = bare.Started;
    uint64_t added = 0;
    const Outcome stored = station.InsertBatch({full, bare}, &added);
    ASSERT_TRUE(stored) << stored.Reason();
    EXPECT_EQ(added, 2u);

    // Sent again, as after a commit whose answer was lost.
    ASSERT_TRUE(station.InsertBatch({full, bare}, &added));
    // The count is of rows really added by this call, not of records sent: 2 the first time, 0
    // now, and the call still succeeds.
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(StoredRows(), 2u);

    LineStore viewer(Viewer());
    for (const AttemptRecord& sent : {full, bare}) {
        std::optional<AttemptRecord> back;
        const Outcome read = viewer.Fetch(sent.AttemptId, back);
        ASSERT_TRUE(read) << read.Reason();
        // An empty optional never equals a record, so an attempt that was not found fails here
        // too.
        EXPECT_EQ(back, sent);
    }
}

TEST_F(LineTest, HostileTextIsStoredExactly) {
    LineStore station(Station());
    std::vector<AttemptRecord> batch;
    int serial = 0;
    for (const std::string& hostile : test::HostileTexts()) {
        // Each record gets its own serial, as one taken for a resend of another would leave the
        // row count below short.
        AttemptRecord record = FullRecord("station-1", ++serial);
        record.Operator = hostile;
        record.Product = hostile;
        record.Port = hostile;
        record.Device = hostile;
        record.ById = hostile;
        record.UsbIdentity = hostile;
        record.UnitId = hostile;
        record.ImageName = hostile;
        record.ImageSha256 = hostile;
        record.Release = hostile;
        record.Cause = hostile;
        record.CauseText = hostile;
        batch.push_back(record);
    }
    const Outcome stored = station.InsertBatch(batch);
    ASSERT_TRUE(stored) << stored.Reason();
    LineStore viewer(Viewer());
    for (const AttemptRecord& sent : batch) {
        std::optional<AttemptRecord> back;
        ASSERT_TRUE(viewer.Fetch(sent.AttemptId, back));
        EXPECT_EQ(back, sent);
    }
    EXPECT_EQ(StoredRows(), batch.size()) << "the table is still there, with every row";

    AttemptRecord latin1 = FullRecord("station-1", 99);
    // In UTF-8 the byte E9 must be followed by two continuation bytes; here a plain dot follows,
    // so the text is invalid. The refusal has to name the field at fault.
    latin1.ImageName = "K25hostfrimwareV\xe9.bin";
    const Outcome refused = station.InsertBatch({latin1});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(Mentions(refused, "image file name is not valid UTF-8")) << refused.Reason();
}

TEST_F(LineTest, RolesAllowOnlyTheirOwnWork) {
    LineStore station(Station("station-1"));
    const AttemptRecord own = FullRecord("station-1", 1);
    ASSERT_TRUE(station.InsertBatch({own}));

    // Another station's attempt: refused by the database, and the batch
    // with it, so nothing half goes in.
    const Outcome foreign = station.InsertBatch({FullRecord("station-1", 2), FullRecord("station-2", 3)});
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(Mentions(foreign, "row-level security")) << foreign.Reason();
    EXPECT_EQ(StoredRows(), 1u);

    std::optional<AttemptRecord> back;
    // Asks for the station's own stored attempt, so the refusal is about reading at all and not
    // about whose row it is.
    const Outcome stationReads = station.Fetch(own.AttemptId, back);
    ASSERT_FALSE(stationReads) << "a station only adds";
    EXPECT_TRUE(Mentions(stationReads, "permission denied")) << stationReads.Reason();

    LineStore viewer(Viewer());
    // The record carries the viewer's own login name, so a mismatched station cannot be the cause:
    // the missing right to insert is.
    const Outcome viewerWrites = viewer.InsertBatch({FullRecord("viewer", 4)});
    ASSERT_FALSE(viewerWrites);
    EXPECT_TRUE(Mentions(viewerWrites, "permission denied")) << viewerWrites.Reason();
    int applied = 0;
    EXPECT_FALSE(viewer.Migrate(applied));
    // SET ROLE makes the DELETE run with station-1's rights. The role name needs its double quotes
    // because of the hyphen.
    EXPECT_TRUE(Cluster->Execute("SET ROLE \"station-1\"; DELETE FROM attempts", Database)
                    .find("permission denied") != std::string::npos);
    EXPECT_EQ(StoredRows(), 1u);
}

TEST_F(LineTest, ConnectionFailuresNeverShowThePassword) {
    const std::string wrong = "Wr0ng-Pa55word-xyz";
    struct Case {
        const char* What;
        std::string ConnInfo;
        std::string Expected;
    };
    // PostgreSQL authenticates before it looks for the database, so the missing database also
    // reports the password. The malformed strings fail while being parsed: "oops" has no equals
    // sign, and the URI's bracket is never closed. libpq's own message for such a URI quotes it
    // whole, password included.
    const Case cases[] = {
        {"wrong password", Cluster->ConnInfo("station-1", wrong, Database), "password authentication failed"},
        {"wrong password in a URI",
         "postgresql://station-1:" + wrong + "@/" + Database + "?host=" + Cluster->SocketFolder(),
         "password authentication failed"},
        {"no such database", Cluster->ConnInfo("station-1", wrong, "nowhere"),
         "password authentication failed"},
        {"malformed string", "host=/tmp password=" + wrong + " oops", "not valid"},
        {"malformed URI", "postgresql://u:" + wrong + "@[::1/db", "not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        LineStore store(c.ConnInfo, {std::chrono::seconds(3), std::chrono::seconds(10)});
        const Outcome failed = store.Connect();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.Reason().find(wrong), std::string::npos) << failed.Reason();
        // A fragment is searched for as well, since a message that cut or split the password would
        // pass the check above.
        EXPECT_EQ(failed.Reason().find("Pa55"), std::string::npos) << failed.Reason();
        EXPECT_TRUE(Mentions(failed, c.Expected)) << failed.Reason();
        EXPECT_EQ(failed.Reason().find('\n'), std::string::npos) << "one line";
    }
}

TEST_F(LineTest, StalledServerIsNoticedWithinTheTimeouts) {
    const LineStoreOptions quick{std::chrono::seconds(2), std::chrono::seconds(2)};
    LineStore connected(Station(), quick);
    // Connects before the freeze, so that the insert below hangs in its statement and not while
    // connecting.
    ASSERT_TRUE(connected.Connect());
    Cluster->Freeze();

    // A statement on an open connection.
    auto began = Clock::now();
    const Outcome hung = connected.InsertBatch({FullRecord("station-1", 1)});
    EXPECT_FALSE(hung);
    EXPECT_TRUE(Mentions(hung, "did not answer for 2 s")) << hung.Reason();
    // The limit is far above the 2 s timeout, to leave room for a slow machine, yet still shows
    // that the wait is bounded.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(15));

    // A new connection.
    LineStore fresh(Station(), quick);
    began = Clock::now();
    EXPECT_FALSE(fresh.Connect());
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(15));

    // Abort from another thread ends a long wait at once.
    LineStore patient(Station(), {std::chrono::seconds(60), std::chrono::seconds(600)});
    // The server must answer again for a moment, or this store could not connect before the next
    // freeze.
    Cluster->Thaw();
    ASSERT_TRUE(patient.Connect());
    Cluster->Freeze();
    std::thread stopper([&patient] {
        // Gives the insert time to get under way, so that Abort meets a call already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        patient.Abort();
    });
    began = Clock::now();
    const Outcome aborted = patient.InsertBatch({FullRecord("station-1", 2)});
    stopper.join();
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(Mentions(aborted, "stopped")) << aborted.Reason();
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(15));
    Cluster->Thaw();

    // The same store works again once the server does.
    const Outcome resent = connected.InsertBatch({FullRecord("station-1", 1)});
    EXPECT_TRUE(resent) << resent.Reason();
    // Only the resent record is there: neither its first try nor the aborted batch has left a row
    // beside it.
    EXPECT_EQ(StoredRows(), 1u);
}

TEST_F(LineTest, SummariesGiveEachStationsDay) {
    using namespace std::chrono;
    LineStore station1(Station("station-1"));
    LineStore station2(Station("station-2"));
    // The day starts an hour ago and not at midnight, so the result is the same at any time of
    // day. Attempts 10 to 50 minutes old fall inside it, and the one from 24 hours ago falls
    // before it.
    const UtcMoment dayStart = UtcNow() - hours(1);
    auto attempt = [](const char* station, int serial, const char* unit, AttemptResult result,
                      const char* cause, minutes ago) {
        AttemptRecord record = FullRecord(station, serial);
        // Set first, because the id and the end time are both made from it.
        record.Started = UtcNow() - ago;
        record.AttemptId = NewAttemptId(record.Started);
        record.Ended = record.Started + seconds(30);
        record.UnitId = unit;
        record.Result = result;
        record.Cause = cause;
        return record;
    };
    // Unit A fails then passes here; B passes at once; C fails twice (two
    // causes); D failed yesterday and passes today (its first today).
    ASSERT_TRUE(station1.InsertBatch({
        attempt("station-1", 1, "A", AttemptResult::Failed, "no_response", minutes(50)),
        attempt("station-1", 2, "A", AttemptResult::Succeeded, "", minutes(40)),
        attempt("station-1", 3, "B", AttemptResult::Succeeded, "", minutes(30)),
        attempt("station-1", 4, "C", AttemptResult::Failed, "link_lost", minutes(20)),
        attempt("station-1", 5, "C", AttemptResult::Interrupted, "link_lost", minutes(15)),
        attempt("station-1", 6, "D", AttemptResult::Failed, "file_refused", minutes(24 * 60)),
    }));
    ASSERT_TRUE(station2.InsertBatch({
        attempt("station-2", 7, "D", AttemptResult::Succeeded, "", minutes(10)),
    }));
    LineStore viewer(Viewer());
    std::vector<StationSummary> summaries;
    const Outcome read = viewer.Summaries(dayStart, summaries);
    ASSERT_TRUE(read) << read.Reason();
    ASSERT_EQ(summaries.size(), 2u);
    const StationSummary& one = summaries[0];
    EXPECT_EQ(one.Station, "station-1");
    // Six were sent, but D's lies before the day's start.
    EXPECT_EQ(one.AttemptsToday, 5u);
    EXPECT_EQ(one.FirstAttemptsToday, 3u);  // A, B, C
    EXPECT_EQ(one.FirstPassToday, 1u);      // B
    // A's failure and both of C's: an interrupted attempt counts as a failure.
    EXPECT_EQ(one.FailuresToday, 3u);
    // link_lost occurs twice and no_response once; file_refused belongs to the day before.
    EXPECT_EQ(one.CommonCauseToday, "link_lost");
    // The latest start decides, not the best result: C's attempt of 15 minutes ago.
    EXPECT_EQ(one.LastResult, AttemptResult::Interrupted);
    EXPECT_EQ(one.LastUnitId, "C");
    const StationSummary& two = summaries[1];
    EXPECT_EQ(two.AttemptsToday, 1u);
    // D's failure at station-1 the day before does not take this first pass away.
    EXPECT_EQ(two.FirstPassToday, 1u);
    EXPECT_EQ(two.FailuresToday, 0u);
}

}  // namespace
}  // namespace pellor::records
