// Releases against a real PostgreSQL: an engineer adds an image, a second
// login approves it, a station fetches it into its cache; and every rule the
// database itself must hold, whatever a program sends.
#include <cstdlib>
#include <filesystem>

#include "line_fixture.h"
#include "release_cache.h"
#include "release_store.h"
#include "test_files.h"

namespace pellor::records {
namespace {

using test::TempFolder;

// Takes releases along the path of a real one and checks each refusal on the way. AddK15 writes an
// image file, reads it with ReadReleaseFile and stores it as a draft, and Fetch parses a request
// and gets the release through a cache in the test's folder. Both make their store objects afresh
// on each call, so what lasts between calls is in the database or on disk. Tests that need the
// cache to answer stop the cluster once the fetches that fill it are done. The last two tests use
// no database.
bool Mentions(const Outcome& outcome, const std::string& text) {
    return outcome.Reason().find(text) != std::string::npos;
}

// Adds two release managers and an image to the line fixture. Two are needed because the login
// that added a release may not approve it.
class ReleaseTest : public test::LineTest {
protected:
    // The logins belong to the cluster, which the suite shares, so they are made once here and not
    // for each test. If the cluster did not start, ManagersMade stays false and SetUp stops the
    // test.
    static void SetUpTestSuite() {
        LineTest::SetUpTestSuite();
        if (!Cluster || !Cluster->Started()) return;
        ManagersMade = Cluster->CreateLogin("engineer-a", ManagerPassword, {ReleaseManagerRole}) &&
                       Cluster->CreateLogin("engineer-b", ManagerPassword, {ReleaseManagerRole});
    }

    void SetUp() override {
        LineTest::SetUp();
        ASSERT_TRUE(ManagersMade);
        ASSERT_TRUE(Files.Ok());
        // Long enough for the tamper test, which changes the byte at offset 1000.
        Image = test::PatternBytes(3000);
    }

    std::string Manager(const std::string& name) const {
        return Cluster->ConnInfo(name, ManagerPassword, Database);
    }

    // A draft of K15 added by engineer-a; approved by engineer-b when asked.
    int64_t AddK15(uint32_t version, bool approve) {
        LineStore store(Manager("engineer-a"));
        ReleaseStore releases(store);
        std::string name;
        std::vector<uint8_t> bytes;
        // The name carries the plain number, so version 123 is written as K15hostfrimwareV123.bin.
        // The name is stored with the release, and the cached file gets it back.
        const std::string file = Files.Write("K15hostfrimwareV" + std::to_string(version) + ".bin", Image);
        const Outcome read = ReadReleaseFile(file, "K15", name, bytes);
        // Checked with EXPECT, since ASSERT cannot leave a function that returns a value. A
        // failure is reported and the helper goes on.
        EXPECT_TRUE(read) << read.Reason();
        int64_t id = 0;
        const Outcome added = releases.Add("K15", version, name, bytes, "tilt limit", id);
        EXPECT_TRUE(added) << added.Reason();
        if (approve) {
            // A connection of its own under the other login, because the database looks at who
            // approves.
            LineStore second(Manager("engineer-b"));
            const Outcome approved = ReleaseStore(second).Approve(id);
            EXPECT_TRUE(approved) << approved.Reason();
        }
        return id;
    }

    Outcome Fetch(const std::string& asked, FetchedRelease& fetched,
                  const std::string& station = "station-1") {
        std::string problem;
        const std::optional<ReleaseRequest> request = ParseReleaseRequest(asked, problem);
        EXPECT_TRUE(request) << problem;
        LineStore store(Station(station));
        // The cache folder is the same for each call and each station of one test, so a later
        // fetch finds what an earlier one left there.
        ReleaseCache cache(Files.Path() + "/cache");
        return FetchRelease(store, cache, *request, fetched);
    }

    static constexpr const char* ManagerPassword = "r3lease-Manager-pw";
    static inline bool ManagersMade = false;
    TempFolder Files;
    std::vector<uint8_t> Image;
};

TEST_F(ReleaseTest, AddedApprovedByASecondLoginAndFetchedByAStation) {
    // Left as a draft, to show first that a station is told there is no approved release, and not
    // that a draft is waiting.
    const int64_t id = AddK15(123, false);
    FetchedRelease fetched;
    // A draft is not the station's to see.
    const Outcome early = Fetch("K15", fetched);
    EXPECT_FALSE(early);
    EXPECT_TRUE(Mentions(early, "holds no approved release K15")) << early.Reason();

    LineStore second(Manager("engineer-b"));
    ASSERT_TRUE(ReleaseStore(second).Approve(id));

    // Without a version the latest approved one is meant. 1.23 and 123 are two ways to write the
    // same version, 123.
    for (const char* asked : {"K15", "K15@1.23", "K15@123"}) {
        SCOPED_TRACE(asked);
        const Outcome got = Fetch(asked, fetched);
        ASSERT_TRUE(got) << got.Reason();
        // The second and third rounds find the image in the cache already, yet this stays false:
        // while the store can be reached, the answer counts as the store's.
        EXPECT_FALSE(fetched.FromCache);
        EXPECT_EQ(fetched.Info.Id, id);
        EXPECT_EQ(fetched.Info.Version, 123u);
        EXPECT_EQ(ReleaseLabel(fetched.Info), "K15@1.23");
        EXPECT_EQ(fetched.Info.AddedBy, "engineer-a");
        EXPECT_EQ(fetched.Info.ApprovedBy, "engineer-b");
        EXPECT_EQ(fetched.Info.ImageSha256, DigestOf(Image));
        // Named as the engineer's file, so the window's name check holds.
        EXPECT_EQ(std::filesystem::path(fetched.ImagePath).filename(), "K15hostfrimwareV123.bin");
        EXPECT_EQ(test::ReadWholeFile(fetched.ImagePath), Image);
    }

    // The latest is the highest approved version; a draft above it does not count.
    const int64_t newer = AddK15(130, true);
    // Higher than 130 but never approved, so the plain request below must still give 130.
    AddK15(140, false);
    ASSERT_TRUE(Fetch("K15", fetched));
    EXPECT_EQ(fetched.Info.Id, newer);
}

TEST_F(ReleaseTest, TheDatabaseHoldsTheRulesWhateverIsSent) {
    const int64_t id = AddK15(123, false);
    LineStore adder(Manager("engineer-a"));
    // The adder is a release manager too, so it is not the role that refuses this but the rule
    // that two logins take part.
    const Outcome byAdder = ReleaseStore(adder).Approve(id);
    EXPECT_FALSE(byAdder);
    EXPECT_TRUE(Mentions(byAdder, "another login must approve it")) << byAdder.Reason();

    // Stations and viewers neither add nor move releases.
    for (const std::string& login : {Station(), Viewer()}) {
        // Tried as a station and as a viewer. Both can connect, so the refusal comes from what
        // they may do and not from the login.
        LineStore store(login);
        ReleaseStore releases(store);
        int64_t made = 0;
        const Outcome added = releases.Add("K15", 200, "K15hostfrimwareV200.bin", Image, "", made);
        EXPECT_FALSE(added);
        EXPECT_TRUE(Mentions(added, "takes a member of pellor_release_manager")) << added.Reason();
        // The connection string holds the password, and a reason may end up on a screen or in a
        // log.
        EXPECT_FALSE(Mentions(added, StationPassword));
        const Outcome approved = releases.Approve(id);
        EXPECT_FALSE(approved);
        EXPECT_TRUE(Mentions(approved, "takes a member of pellor_release_manager")) << approved.Reason();
    }
    // Read past the logins under test, to show that none of the refused approvals moved the draft.
    EXPECT_EQ(
        Cluster->QueryValue("SELECT state FROM releases WHERE release_id = " + std::to_string(id), Database),
        "draft");

    LineStore second(Manager("engineer-b"));
    ASSERT_TRUE(ReleaseStore(second).Approve(id));
    const std::string where = " WHERE release_id = " + std::to_string(id);
    // Even the owner, past every grant and policy, cannot change an approved release.
    for (const std::string& change : std::vector<std::string>{
             "UPDATE releases SET image = 'a', image_size = 1, image_sha256 = encode(sha256('a'), 'hex')" +
                 where,
             "UPDATE releases SET version = 124" + where, "UPDATE releases SET product = 'R35'" + where,
             "UPDATE releases SET approved_by = 'engineer-c'" + where,
             "UPDATE releases SET state = 'draft'" + where, "DELETE FROM releases" + where}) {
        SCOPED_TRACE(change);
        // Execute gives back the error text, which is empty when the statement worked. The first
        // change sets a size and digest that match its new image, so it is not the digest check
        // that stops it.
        EXPECT_NE(Cluster->Execute(change, Database), "");
    }
    // Nor does a version the V reply cannot carry get in.
    EXPECT_NE(
        Cluster
            ->Execute("INSERT INTO releases (product, version, version_text, image, image_name, image_size, "
                      "image_sha256) VALUES ('K15', 4294967296, 'x', '\\x01', 'a.bin', 1, "
                      "encode(sha256('\\x01'::bytea), 'hex'))",
                      Database)
            .find("releases_version_check"),
        std::string::npos);
    // A release manager's login may not bypass the tool either: no column but the state is its to write.
    EXPECT_NE(Cluster->Execute("SET ROLE \"engineer-b\"; UPDATE releases SET notes = 'x'" + where, Database),
              "");

    // Retiring is the one change left, and a retired release moves no more.
    ASSERT_TRUE(ReleaseStore(adder).Retire(id));
    // Retired is final: a release cannot be approved a second time, not even by the database's
    // owner.
    EXPECT_NE(Cluster->Execute("UPDATE releases SET state = 'approved'" + where, Database), "");
    // The second manager is used here, so the refusal is about the state and not about who asks.
    const Outcome again = ReleaseStore(second).Retire(id);
    EXPECT_TRUE(Mentions(again, "is already retired")) << again.Reason();
}

TEST_F(ReleaseTest, AStationReadsApprovedReleasesOnly) {
    // One release in each state, with the retired one the highest: 1.10 against an approved 1.05
    // and a draft 1.00. Picking by version alone would give the wrong one.
    const int64_t draft = AddK15(100, false);
    const int64_t retired = AddK15(110, true);
    const int64_t approved = AddK15(105, true);
    LineStore manager(Manager("engineer-a"));
    ASSERT_TRUE(ReleaseStore(manager).Retire(retired));

    LineStore station(Station());
    ReleaseStore releases(station);
    std::vector<Release> listed;
    ASSERT_TRUE(releases.List("", listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Id, approved);
    // A hidden release gets the same answer as an id that does not exist, so a station cannot tell
    // that it is there.
    for (const int64_t hidden : {draft, retired}) {
        Release release;
        std::vector<uint8_t> bytes;
        const Outcome got = releases.Get(hidden, release, bytes);
        EXPECT_FALSE(got);
        EXPECT_TRUE(Mentions(got, "there is no release")) << got.Reason();
    }
    FetchedRelease fetched;
    ASSERT_TRUE(Fetch("K15", fetched));
    EXPECT_EQ(fetched.Info.Id, approved);  // the retired 1.10 is higher, and never taken
    // In turn the draft 100, the retired 110, and a product that was never added. Naming the exact
    // version does not get round the approval.
    for (const char* asked : {"K15@1.0", "K15@1.10", "R35"}) {
        const Outcome refused = Fetch(asked, fetched);
        EXPECT_FALSE(refused) << asked;
        EXPECT_TRUE(Mentions(refused, "holds no approved release")) << refused.Reason();
    }
}

TEST_F(ReleaseTest, TamperedBytesAreRefused) {
    const int64_t id = AddK15(123, true);
    FetchedRelease fetched;
    // Fills the cache, so that there is an entry to change.
    ASSERT_TRUE(Fetch("K15", fetched));

    // In the cache: the entry is dropped, and with the store down nothing is left to flash.
    std::vector<uint8_t> changed = Image;
    // One flipped bit leaves the length as it was, so only the digest can give the change away.
    changed[1000] ^= 0x01;
    // A cache entry is a folder named by the image's SHA-256 with the image inside under its own
    // name. This overwrites the file in place.
    Files.Write("cache/" + fetched.Info.ImageSha256 + "/" + fetched.Info.ImageName, changed);
    // With the store up, a fetch would be answered from there. Stopping it leaves the changed
    // entry as the only source.
    ASSERT_TRUE(Cluster->Stop());
    const Outcome fromCache = Fetch("K15", fetched);
    EXPECT_FALSE(fromCache);
    EXPECT_TRUE(Mentions(fromCache, "does not match its SHA-256")) << fromCache.Reason();
    EXPECT_TRUE(Mentions(fromCache, "the entry was dropped")) << fromCache.Reason();
    // The whole entry goes, not just the file, so the bad image cannot be found again by a later
    // fetch.
    EXPECT_FALSE(std::filesystem::exists(Files.Path() + "/cache/" + DigestOf(Image)));
    // The second half needs the database again, to change the stored image itself.
    ASSERT_TRUE(Cluster->Start());

    // In the store, past its own check: nothing reaches the cache.
    std::filesystem::remove_all(Files.Path() + "/cache");
    // With the constraint dropped and the replica role keeping ordinary triggers quiet, the update
    // can go through. The # is an exclusive or, so it flips the lowest bit of byte 1000 and leaves
    // the stored digest as it was.
    ASSERT_EQ(Cluster->Execute("ALTER TABLE releases DROP CONSTRAINT image_matches_digest; "
                               "SET session_replication_role = replica; "
                               "UPDATE releases SET image = set_byte(image, 1000, get_byte(image, 1000) # 1)",
                               Database),
              "");
    // The cache folder was removed first, so these bytes can only come from the store, and they
    // have to be checked before they are written to disk.
    const Outcome fromStore = Fetch("K15", fetched);
    EXPECT_FALSE(fromStore);
    EXPECT_TRUE(Mentions(fromStore, "does not match its SHA-256")) << fromStore.Reason();
    EXPECT_FALSE(std::filesystem::exists(Files.Path() + "/cache/" + DigestOf(Image)));
    LineStore station(Station());
    Release release;
    std::vector<uint8_t> bytes;
    // Get checks the digest on its own as well, so a caller that does not go through the cache is
    // refused too.
    EXPECT_FALSE(ReleaseStore(station).Get(id, release, bytes));
}

TEST_F(ReleaseTest, WithTheStoreDownTheLastFetchedReleaseComesFromTheCache) {
    AddK15(123, true);
    FetchedRelease fetched;
    // Fetched by its exact version first, so that the cache holds two versions when the store goes
    // down: 1.23 and then 1.30.
    ASSERT_TRUE(Fetch("K15@1.23", fetched));
    const int64_t newer = AddK15(130, true);
    ASSERT_TRUE(Fetch("K15", fetched));
    const std::string newerPath = fetched.ImagePath;

    // From here on each fetch has to be answered from what the two fetches above left on disk.
    ASSERT_TRUE(Cluster->Stop());
    ASSERT_TRUE(Fetch("K15", fetched));
    EXPECT_TRUE(fetched.FromCache);
    // An answer from the cache still succeeds, so the reason the store could not be used is handed
    // over here and not in the outcome.
    EXPECT_NE(fetched.StoreProblem, "");
    EXPECT_EQ(fetched.Info.Id, newer);
    EXPECT_EQ(fetched.ImagePath, newerPath);
    // The older version stays available by its number, although the plain request has moved on to
    // 1.30.
    ASSERT_TRUE(Fetch("K15@1.23", fetched));
    EXPECT_EQ(fetched.Info.Version, 123u);

    // A product that was never fetched has nothing to fall back on, and the reason says so rather
    // than only reporting the store.
    const Outcome never = Fetch("R35", fetched);
    EXPECT_FALSE(never);
    EXPECT_TRUE(Mentions(never, "no approved release R35 was fetched before")) << never.Reason();
}

// A version pinned to rehearse a rollback is never what a plain request takes
// from the cache, however recently it was fetched.
TEST_F(ReleaseTest, WithTheStoreDownAPlainRequestTakesWhatAPlainRequestFetchedLast) {
    AddK15(110, true);
    const int64_t latest = AddK15(120, true);
    FetchedRelease fetched;
    // The only plain request made while the store is up. It ties plain K15 to 1.20, and the pinned
    // fetches below must not undo that.
    ASSERT_TRUE(Fetch("K15", fetched));
    ASSERT_EQ(fetched.Info.Id, latest);
    // Pinning the latest's own version too must not make it forget the plain request.
    for (const char* pinned : {"K15@1.10", "K15@1.20", "K15@1.10"}) ASSERT_TRUE(Fetch(pinned, fetched));

    ASSERT_TRUE(Cluster->Stop());
    // The most recent fetch was the pinned 1.10, so choosing by time alone would give 1.10 here
    // and not 1.20.
    ASSERT_TRUE(Fetch("K15", fetched));
    EXPECT_TRUE(fetched.FromCache);
    EXPECT_EQ(fetched.Info.Id, latest);
    EXPECT_EQ(ReleaseLabel(fetched.Info), "K15@1.20");
    // The pinned version is still there for whoever asks for it by number.
    ASSERT_TRUE(Fetch("K15@1.10", fetched));
    EXPECT_TRUE(fetched.FromCache);
    EXPECT_EQ(ReleaseLabel(fetched.Info), "K15@1.10");
}

TEST(ReleaseFile, RefusedAsTheWindowWouldRefuseIt) {
    TempFolder files;
    ASSERT_TRUE(files.Ok());
    const std::vector<uint8_t> bytes = test::PatternBytes(600);
    const std::string k15 = files.Write("K15hostfrimwareV1.bin", bytes);
    struct Case {
        std::string Path;
        std::string Product;
        std::string Says;
    };
    // Covers a name that belongs to another product, an empty file, a size of 4294967296 bytes,
    // which is one more than 32 bits can hold, a folder, a missing file and a product that is not
    // known. The big file is sparse, so it takes up almost no disk.
    const std::vector<Case> cases = {
        {k15, "R35", "must contain R35hostfrimwareV"},
        {files.Write("K15hostfrimwareV2.bin", {}), "K15", "empty"},
        {files.WriteSparse("K15hostfrimwareV3.bin", 0x100000000ull), "K15", "4 GiB or more"},
        {files.Path(), "K15", "cannot open"},
        {files.Path() + "/K15hostfrimwareV4.bin", "K15", "cannot open"},
        {k15, "K16", "unknown product"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.Path + " for " + refused.Product);
        std::string name;
        std::vector<uint8_t> read;
        const Outcome outcome = ReadReleaseFile(refused.Path, refused.Product, name, read);
        EXPECT_FALSE(outcome);
        EXPECT_TRUE(Mentions(outcome, refused.Says)) << outcome.Reason();
        // A refused file hands over no bytes, so a caller that overlooks the outcome has no image
        // to add.
        EXPECT_TRUE(read.empty());
    }
    std::string name;
    std::vector<uint8_t> read;
    // The same file that was refused for R35 and K16 above is taken for its own product, and the
    // name comes back without its folder.
    ASSERT_TRUE(ReadReleaseFile(k15, "K15", name, read));
    EXPECT_EQ(name, "K15hostfrimwareV1.bin");
    EXPECT_EQ(read, bytes);
}

TEST(ReleaseVersion, ReadAsTheWindowWritesItOrAsTheAntennaSendsIt) {
    // With a dot the value is the left part times 100 plus the right part read as a number, so
    // "1.5" is 105 and "1.50" is 150. The largest is 42949672.95, or 4294967295; one more in
    // either form does not fit 32 bits and gives no value. Signs, spaces, letters, a second dot, a
    // third digit after the dot or a missing side are refused.
    const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {{"1.23", 123},
                                                                                {"123", 123},
                                                                                {"1.5", 105},
                                                                                {"1.50", 150},
                                                                                {"0.0", 0},
                                                                                {"4294967295", 0xFFFFFFFFu},
                                                                                {"42949672.95", 0xFFFFFFFFu},
                                                                                {"4294967296", {}},
                                                                                {"42949672.96", {}},
                                                                                {"99999999999999", {}},
                                                                                {"1.234", {}},
                                                                                {"1.", {}},
                                                                                {".5", {}},
                                                                                {"-1", {}},
                                                                                {"1.2.3", {}},
                                                                                {"", {}},
                                                                                {"v1", {}},
                                                                                {" 1", {}}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseVersion(text), expected) << '"' << text << '"';

    std::string problem;
    // The product's own space is kept, and the version is what follows the @. The 04 counts as 4,
    // so 2.04 is 204, the same value that would be shown as 2.4.
    const std::optional<ReleaseRequest> spaced = ParseReleaseRequest("K25 MainBoard@2.04", problem);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->Product, "K25 MainBoard");
    EXPECT_EQ(spaced->Version, 204u);
    // One above the largest version. The message has to name the limit, so that whoever typed it
    // can see what is allowed.
    EXPECT_FALSE(ParseReleaseRequest("K15@4294967296", problem));
    EXPECT_NE(problem.find("at most 4294967295"), std::string::npos) << problem;
    // The version is good here, but a request needs a product before the @.
    EXPECT_FALSE(ParseReleaseRequest("@1.2", problem));
}

}  // namespace
}  // namespace pellor::records
