// The port owner's hand-over: replies completed on a monitor thread reach the
// host's thread one at a time and in order, and once warm a hand-over costs
// no heap allocation (counted with the support library's probe).
#include "session_port_owner.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "headless_host.h"
#include "reply_frame.h"

namespace pellor::test {
namespace {

TEST(SessionPortOwner, HandsRepliesOverInOrderWithoutAllocating) {
    constexpr int Warm = 200;
    constexpr int Counted = 2000;
    std::vector<std::array<uint8_t, ReplyFrameSize>> frames;
    for (int i = 0; i < Warm + Counted; ++i)
        frames.push_back(MakeReplyFrame(static_cast<uint8_t>(ReplyLetter::BlockReceived), i));

    HeadlessHost host;
    ReplyAssembler assembler;
    std::vector<int32_t> handled;  // host thread only
    handled.reserve(frames.size());
    bool offThread = false;
    std::unique_ptr<SessionPortOwner> owner;
    host.Call([&] {
        owner = std::make_unique<SessionPortOwner>(
            host, assembler,
            [&](const ReplyHandoff& reply) {
                if (!host.OnHostThread()) offThread = true;
                const std::optional<ReplyFields> fields = CheckReply(reply);
                handled.push_back(fields ? fields->Argument : -1);
            },
            [](const PortFaultFacts&, std::function<void()> dismissed) { dismissed(); }, [] {});
    });

    std::optional<uint64_t> allocations;
    std::thread monitor([&] {
        auto feed = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                for (uint8_t byte : frames[i]) owner->ConsumeByte(byte);
            }
        };
        feed(0, Warm);
        const std::optional<uint64_t> before = AllocationCount();
        feed(Warm, Warm + Counted);
        if (before) allocations = *AllocationCount() - *before;
    });
    monitor.join();
    host.Call([&] { owner.reset(); });

    EXPECT_FALSE(offThread);
    ASSERT_EQ(handled.size(), frames.size());
    for (int i = 0; i < Warm + Counted; ++i) ASSERT_EQ(handled[i], i);
    if (!allocations) GTEST_SKIP() << "allocations are not counted in this build";
    EXPECT_EQ(*allocations, 0u);
}

}  // namespace
}  // namespace pellor::test
