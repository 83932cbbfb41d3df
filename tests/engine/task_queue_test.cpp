// The hosts' task queue: first in, first out across threads and while its
// ring grows, a wake asked for only when one is needed, and tasks dropped
// outside its lock, so a capture that posts on its way out cannot deadlock.
#include "task_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pellor::test {
namespace {

// A capture that posts to the queue when it ends, as a session's shared
// state may finish a wait that posts.
struct PostsWhenDropped {
    TaskQueue* Queue;
    int* Ends;
    PostsWhenDropped(TaskQueue& queue, int& ends) : Queue(&queue), Ends(&ends) {}
    PostsWhenDropped(PostsWhenDropped&& other) noexcept
        : Queue(std::exchange(other.Queue, nullptr)), Ends(other.Ends) {}
    ~PostsWhenDropped() {
        if (Queue == nullptr) return;
        ++*Ends;
        Queue->Push([] {});
    }
};

TEST(TaskQueue, KeepsTheOrderWhileItsRingWrapsAndGrows) {
    TaskQueue queue;
    std::vector<int> ran;
    std::vector<int> wakes;  // the pushes that asked for one
    int next = 0;
    auto push = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            if (queue.Push([&ran, n = next] { ran.push_back(n); })) wakes.push_back(next);
        }
    };
    auto take = [&](int count) {
        for (int i = 0; i < count; ++i) {
            InlineTask task = queue.TakeNext();
            ASSERT_TRUE(task);
            task();
        }
    };
    push(10);
    take(6);   // the oldest now sits part-way round the ring
    push(40);  // wraps round, then grows while wrapped
    take(20);
    push(100);
    queue.RunWaiting();
    EXPECT_TRUE(queue.Empty());
    EXPECT_FALSE(queue.TakeNext());
    push(1);  // empty again: this one needs a wake
    queue.RunWaiting();

    ASSERT_EQ(ran.size(), size_t{151});
    for (int i = 0; i < 151; ++i) ASSERT_EQ(ran[i], i);
    EXPECT_EQ(wakes, (std::vector<int>{0, 150}));
}

TEST(TaskQueue, TasksPostedFromOtherThreadsRunInTheirOrderOnOneThread) {
    // A host in miniature: posters wake it only when Push asks them to.
    TaskQueue queue;
    std::mutex mutex;
    std::condition_variable woken;
    auto post = [&](InlineTask task) {
        if (!queue.Push(std::move(task))) return;
        std::lock_guard lock(mutex);
        woken.notify_one();
    };
    constexpr int PerPoster = 5000;
    std::vector<int> ranOf[2];  // touched on the host thread only
    std::thread::id hostThread;
    bool offThread = false;
    std::thread host([&] {
        hostThread = std::this_thread::get_id();
        while (ranOf[0].size() + ranOf[1].size() < 2 * PerPoster) {
            {
                std::unique_lock lock(mutex);
                woken.wait(lock, [&] { return !queue.Empty(); });
            }
            queue.RunWaiting();
        }
    });
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 2; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < PerPoster; ++i)
                post([&, poster, i] {
                    if (std::this_thread::get_id() != hostThread) offThread = true;
                    ranOf[poster].push_back(i);
                });
        });
    }
    for (std::thread& poster : posters) poster.join();
    host.join();
    EXPECT_FALSE(offThread);
    for (const std::vector<int>& ran : ranOf) {
        ASSERT_EQ(ran.size(), size_t{PerPoster});
        for (int i = 0; i < PerPoster; ++i) ASSERT_EQ(ran[i], i);
    }
}

TEST(TaskQueue, ATaskThatPostsHasItsTaskRunAfterThoseWaiting) {
    TaskQueue queue;
    std::vector<char> ran;
    bool nestedAskedForWake = true;
    queue.Push([&] {
        ran.push_back('a');
        // Behind b: the pass running now takes it, no wake needed.
        nestedAskedForWake = queue.Push([&] { ran.push_back('c'); });
    });
    queue.Push([&] {
        ran.push_back('b');
        // From inside a wait, as closing a port does.
        queue.Push([&] { ran.push_back('d'); });
        queue.RunWaiting();
        ran.push_back('e');
    });
    queue.RunWaiting();
    EXPECT_EQ(ran, (std::vector<char>{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_FALSE(nestedAskedForWake);
}

TEST(TaskQueue, ClosingDropsTheWaitingTasksAndEveryLaterOneOutsideItsLock) {
    TaskQueue queue;
    int ends = 0;
    bool ran = false;
    for (int i = 0; i < 3; ++i) queue.Push([&ran, capture = PostsWhenDropped(queue, ends)] { ran = true; });
    queue.Close();
    EXPECT_EQ(ends, 3);
    EXPECT_FALSE(queue.Push([&ran, capture = PostsWhenDropped(queue, ends)] { ran = true; }));
    EXPECT_EQ(ends, 4);
    queue.RunWaiting();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace pellor::test
