// The attempt record alone: its id, its texts, its JSON, and what it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "attempt_id.h"
#include "attempt_json.h"
#include "attempt_record.h"
#include "record_fixtures.h"
#include "utc_text.h"

namespace pellor::records {
namespace {

// A record shows a version as the window does: hundreds, a dot, the rest.
TEST(AttemptRecord, VersionTextIsTheWindows) {
    // The rest is written without a leading zero, so 105 splits into 1 and 5 and reads "1.5",
    // while 123 reads "1.23". The last case is the largest uint32_t: 42949672 hundreds and 95.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0.0"}, {5, "0.5"}, {123, "1.23"}, {105, "1.5"}, {4294967295u, "42949672.95"}};
    for (const auto& [version, text] : cases) {
        SCOPED_TRACE(version);
        AttemptRecord record;
        record.VersionBefore = version;
        EXPECT_EQ(AttemptJson(record)["version_before_text"], text);
    }
}

TEST(AttemptRecord, IdsAreVersion7AndOrderedByTime) {
    std::set<std::string> seen;
    std::string previous;
    UtcMoment moment = UtcNow();
    // A version 7 id begins with its time in milliseconds, so steps of one millisecond are enough
    // to make each id sort after the one before as plain text.
    for (int i = 0; i < 200; ++i) {
        moment += std::chrono::milliseconds(1);
        const std::string id = NewAttemptId(moment);
        EXPECT_TRUE(IsAttemptId(id)) << id;
        // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version. Index 19
        // opens the fourth group, whose top two bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(id[14], '7') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_GT(id, previous);
        previous = id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// A forked child (a journal test's station, a daemon) must not repeat its
// parent's ids: the session ids of two programs on one journal come from here.
TEST(AttemptRecord, AForkedChildMakesIdsOfItsOwn) {
    // Parent and child use the same moment, so the time part cannot tell their ids apart and only
    // the random part can.
    const UtcMoment moment = UtcNow();
    NewAttemptId(moment);  // the parent's generator is in use before the fork
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child starts with a copy of the parent's generator. Without a fresh seed it would
        // draw here just what the parent draws in the final comparison.
        const std::string id = NewAttemptId(moment);
        (void)!::write(pipe[1], id.data(), id.size());
        // Leaves at once, without running the exit handlers and the rest of the test program that
        // the child inherited.
        std::_Exit(0);
    }
    ::close(pipe[1]);
    std::string childs(36, '\0');
    // The parent's write end is closed by now, so if the child dies without writing, this returns
    // 0 instead of waiting forever.
    const ssize_t read = ::read(pipe[0], childs.data(), childs.size());
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(read, 36);
    EXPECT_NE(NewAttemptId(moment), childs);
}

TEST(AttemptRecord, UtcTextRoundTripsToTheMicrosecond) {
    const UtcMoment moment = UtcNow();
    EXPECT_EQ(UtcFromText(UtcText(moment)), moment);
    // A short fraction is read as a decimal and written back with six digits: .5 becomes .500000.
    EXPECT_EQ(UtcText(*UtcFromText("2026-12-17T04:30:23.5Z")), "2026-12-17T04:30:23.500000Z");
    // Refused in turn: no text, a space for the T, a day February does not have, a dot without
    // digits, an offset instead of Z, and seven digits where microseconds allow six.
    for (const char* bad : {"", "2026-12-17 04:30:23Z", "2026-02-30T00:00:00Z", "2026-12-17T04:30:23.Z",
                            "2026-12-17T04:30:23+01:00", "2026-12-17T04:30:23.1234567Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UtcFromText(bad));
    }
}

TEST(AttemptRecord, JsonRoundTripsWithEveryFieldAndWithNone) {
    AttemptRecord full = test::FullRecord("station-1");
    const nlohmann::json json = AttemptJson(full);
    EXPECT_EQ(json["version_before_text"], "1.23");
    EXPECT_EQ(json["result"], "failed");
    EXPECT_EQ(json["started_at"].get<std::string>().back(), 'Z');
    // Going through dump and parse tests the text itself, so a double such as 0.987654321 has to
    // survive being printed.
    EXPECT_EQ(AttemptFromJson(nlohmann::json::parse(json.dump())), full);

    // Values that are not set are written as null, and null has to read back as not set for the
    // two records to be equal.
    AttemptRecord bare = BeginAttempt("station-1");
    const nlohmann::json bareJson = AttemptJson(bare);
    EXPECT_TRUE(bareJson["operator"].is_null());
    EXPECT_TRUE(bareJson["ended_at"].is_null());
    EXPECT_TRUE(bareJson["line_efficiency"].is_null());
    EXPECT_EQ(AttemptFromJson(bareJson), bare);

    // A result word that is not known and a missing station each make the whole record unreadable,
    // rather than being filled with a default.
    nlohmann::json broken = json;
    broken["result"] = "exploded";
    EXPECT_FALSE(AttemptFromJson(broken));
    broken = json;
    broken.erase("station");
    EXPECT_FALSE(AttemptFromJson(broken));
}

TEST(AttemptRecord, RefusesTextTheStoresCannotKeep) {
    // All but the last are malformed UTF-8. The last is well formed but holds a NUL, so its length
    // of 9 is given: a plain C string would end after "K15".
    const std::pair<const char*, std::string> badTexts[] = {
        {"lone continuation byte", "K15\x80.bin"},
        {"Latin-1 file name", "K15hostfrimwareV\xe9.bin"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"cut short", "\xe4\xb8"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
        {"NUL inside", std::string("K15\0x.bin", 9)},
    };
    for (const auto& [what, text] : badTexts) {
        SCOPED_TRACE(what);
        AttemptRecord record = test::FullRecord("station-1");
        // The rest of the record is acceptable, so the problem reported must name this field.
        record.ImageName = text;
        const std::optional<std::string> problem = RecordProblem(record);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("image file name"), std::string::npos) << *problem;
    }
    // Only the encoding and the NUL matter: quotes, markup, control characters and a text of 10243
    // bytes are all accepted.
    for (const std::string& hostile : test::HostileTexts()) {
        AttemptRecord record = test::FullRecord("station-1");
        record.CauseText = hostile;
        EXPECT_FALSE(RecordProblem(record));
    }
    // The record still says Failed, and a finished result needs its end time.
    AttemptRecord unended = test::FullRecord("station-1");
    unended.Ended.reset();
    EXPECT_TRUE(RecordProblem(unended));
    AttemptRecord noStation = test::FullRecord("");
    EXPECT_TRUE(RecordProblem(noStation));
}

}  // namespace
}  // namespace pellor::records
