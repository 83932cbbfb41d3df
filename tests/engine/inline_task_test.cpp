// The session host's task: its captures move with it, and end exactly once,
// whichever way the task itself ends.
#include "inline_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pellor::test {
namespace {

// A capture that counts its end: only the one that still owns counts, as a
// move hands ownership on.
class Probe {
public:
    explicit Probe(int& ends) : Ends(&ends) {}
    Probe(Probe&& other) noexcept : Ends(std::exchange(other.Ends, nullptr)) {}
    Probe& operator=(Probe&&) = delete;
    ~Probe() {
        if (Ends != nullptr) ++*Ends;
    }

private:
    int* Ends;
};

TEST(InlineTask, AMoveCarriesTheCapturesAndEmptiesTheSource) {
    std::vector<std::string> ran;
    int ends = 0;
    // A short text lives inside the string object itself: it must be moved,
    // not copied byte for byte, to survive.
    InlineTask first(
        [&ran, probe = Probe(ends), shortText = std::string("short"), longText = std::string(40, 'x')] {
            ran.push_back(shortText + "/" + longText.substr(0, 2));
        });
    InlineTask second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    first();  // an empty task does nothing
    first = InlineTask([&ran] { ran.push_back("other"); });
    InlineTask third;
    third = std::move(second);
    third();
    first();
    third();
    EXPECT_EQ(ran, (std::vector<std::string>{"short/xx", "other", "short/xx"}));
    EXPECT_EQ(ends, 0);
}

TEST(InlineTask, CapturesEndExactlyOnceWhicheverWayTheTaskEnds) {
    const std::vector<std::pair<const char*, std::function<void(InlineTask&)>>> ways = {
        {"run, then destroyed", [](InlineTask& task) { task(); }},
        {"destroyed unrun", [](InlineTask&) {}},
        {"emptied", [](InlineTask& task) { task = nullptr; }},
        {"moved on and run there",
         [](InlineTask& task) {
             InlineTask next(std::move(task));
             next();
         }},
        {"moved through several and back",
         [](InlineTask& task) {
             InlineTask a(std::move(task));
             InlineTask b;
             b = std::move(a);
             task = std::move(b);
         }},
        {"another task assigned over it", [](InlineTask& task) { task = InlineTask([] {}); }},
        {"assigned to itself",
         [](InlineTask& task) {
             InlineTask& same = task;
             task = std::move(same);
         }},
    };
    for (const auto& [way, end] : ways) {
        SCOPED_TRACE(way);
        int ends = 0;
        {
            InlineTask task([probe = Probe(ends)] {});
            end(task);
        }
        EXPECT_EQ(ends, 1);
    }
}

}  // namespace
}  // namespace pellor::test
