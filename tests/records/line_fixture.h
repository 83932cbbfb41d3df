// One throwaway PostgreSQL cluster for each suite, a fresh
// database with Pellor's schema for each test, and station and viewer
// logins on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "line_schema.h"
#include "line_store.h"
#include "postgres_cluster.h"

namespace pellor::test {

// Gives tests a running PostgreSQL server and a newly migrated database of their own. The suite's
// start makes the cluster and, by migrating the pellor database, the roles that its logins need;
// SetUp then makes and migrates the test's database. Station, Viewer and Owner only build
// connection strings to it, so a test opens its own stores. The cluster is static, so what a test
// does to the server itself reaches the next test.
class LineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cluster = std::make_unique<PostgresCluster>();
        if (!Cluster->Started()) return;
        // The roles (the cluster's, not a database's) come with the schema;
        // the logins are made once they exist.
        records::LineStore owner(Cluster->AdminConnInfo("pellor"));
        int applied = 0;
        // The chain stops at the first step that fails and leaves LoginsMade false, which SetUp
        // turns into a test failure.
        LoginsMade = owner.Migrate(applied) &&
                     Cluster->CreateLogin("station-1", StationPassword, {records::StationRole}) &&
                     Cluster->CreateLogin("station-2", StationPassword, {records::StationRole}) &&
                     Cluster->CreateLogin("viewer", ViewerPassword, {records::ViewerRole});
    }
    static void TearDownTestSuite() { Cluster.reset(); }

    void SetUp() override {
        ASSERT_TRUE(Cluster && Cluster->Started()) << "the test cluster did not start (see above)";
        if (!Cluster->Started()) return;
        static std::atomic<int> serial{0};
        // The counter outlives each test, so the names run line_1, line_2 and so on, and no two
        // tests share rows.
        Database = "line_" + std::to_string(++serial);
        ASSERT_TRUE(Cluster->CreateDatabase(Database));
        records::LineStore owner(Cluster->AdminConnInfo(Database));
        int applied = 0;
        const records::Outcome migrated = owner.Migrate(applied);
        ASSERT_TRUE(migrated) << migrated.Reason();
        ASSERT_TRUE(LoginsMade);
    }
    void TearDown() override {
        // A test may have stopped the server, and the next one on this cluster needs it up.
        if (Cluster && !Cluster->Started()) Cluster->Start();
    }

    std::string Station(const std::string& name = "station-1") const {
        return Cluster->ConnInfo(name, StationPassword, Database);
    }
    std::string Viewer() const { return Cluster->ConnInfo("viewer", ViewerPassword, Database); }
    std::string Owner() const { return Cluster->AdminConnInfo(Database); }
    uint64_t StoredRows() const {
        return std::stoull(Cluster->QueryValue("SELECT count(*) FROM attempts", Database).value_or("0"));
    }

    static constexpr const char* StationPassword = "s3cret-Station-pw";
    static constexpr const char* ViewerPassword = "v1ewer-Secret-pw";
    static std::unique_ptr<PostgresCluster> Cluster;
    static bool LoginsMade;
    std::string Database;
};

inline std::unique_ptr<PostgresCluster> LineTest::Cluster;
inline bool LineTest::LoginsMade = false;

}  // namespace pellor::test
