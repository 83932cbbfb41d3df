#include "reply_assembler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pellor {
namespace {

class RecordingReceiver : public ReplyReceiver {
public:
    void DeliverReply(const ReplyHandoff& handoff) override { Replies.push_back(handoff); }
    std::vector<ReplyHandoff> Replies;
};

using Bytes = std::vector<uint8_t>;

Bytes Reply(uint8_t letter, int32_t argument, uint32_t version = 0) {
    const auto frame = MakeReplyFrame(letter, argument, version);
    return Bytes(frame.begin(), frame.end());
}

ReplyHandoff HandoffOf(const Bytes& reply) {
    ReplyHandoff handoff;
    std::copy(reply.begin() + 8, reply.begin() + 24, handoff.begin());
    return handoff;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class ReplyAssemblerTest : public ::testing::Test {
protected:
    void Feed(const Bytes& bytes) {
        for (uint8_t b : bytes) Assembler.FeedByte(b, Receiver);
    }
    ReplyAssembler Assembler;
    RecordingReceiver Receiver;
};

TEST_F(ReplyAssemblerTest, DropsNoiseBeforeAReply) {
    const Bytes reply = Reply('S', 0);
    Feed(Join({{0x00, 0x71}, reply}));
    ASSERT_EQ(Receiver.Replies.size(), 1u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(reply));
    EXPECT_EQ(Assembler.LastHandoff(), HandoffOf(reply));
}

TEST_F(ReplyAssemblerTest, HandsOverRepliesBackToBack) {
    const Bytes first = Reply('D', 1), second = Reply('D', 2);
    Feed(Join({first, second}));
    ASSERT_EQ(Receiver.Replies.size(), 2u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(first));
    EXPECT_EQ(Receiver.Replies[1], HandoffOf(second));
}

TEST_F(ReplyAssemblerTest, CollectsAReplyArrivingInPieces) {
    const Bytes reply = Reply('C', 0);
    Feed(Bytes(reply.begin(), reply.begin() + 5));
    EXPECT_TRUE(Receiver.Replies.empty());
    Feed(Bytes(reply.begin() + 5, reply.end()));
    ASSERT_EQ(Receiver.Replies.size(), 1u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(reply));
}

TEST_F(ReplyAssemblerTest, DiscardsAMarkerWrongInItsEighthByte) {
    Bytes broken = Reply('S', 0);
    broken[7] = 'x';
    // The 16 bytes after the bad marker hold a '#' at byte 12, which starts a
    // new collection that the bytes after it spoil.
    Feed(broken);
    EXPECT_TRUE(Receiver.Replies.empty());
    Feed(Join({Bytes(16, 0x00), Reply('S', 0)}));
    ASSERT_EQ(Receiver.Replies.size(), 1u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(Reply('S', 0)));
}

TEST_F(ReplyAssemblerTest, FindsTheMarkerAfterAStrayHash) {
    const Bytes first = Reply('D', 4), second = Reply('D', 5);
    Feed(Join({{'#'}, first, {'#', '#'}, second}));
    ASSERT_EQ(Receiver.Replies.size(), 2u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(first));
    EXPECT_EQ(Receiver.Replies[1], HandoffOf(second));
}

TEST_F(ReplyAssemblerTest, TheTailOfASpoiledReplyNeverHidesTheNextMarker) {
    // A spoiled marker leaves the rest of its reply to be scanned for a '#',
    // and the argument, separator and CRC hold them. The next reply, resent
    // unchanged by the antenna, must come through every time: for some block
    // numbers a false start in the tail used to eat every resend's marker.
    for (int32_t block = 1; block <= 5000; ++block) {
        const Bytes reply = Reply('D', block);
        Bytes spoiled = reply;
        spoiled[7] = 'x';
        for (const Bytes& before : {Join({{'#'}, reply}), spoiled}) {
            ReplyAssembler assembler;
            RecordingReceiver receiver;
            for (uint8_t b : Join({before, reply, reply})) assembler.FeedByte(b, receiver);
            ASSERT_GE(receiver.Replies.size(), 2u) << "block " << block;
            EXPECT_EQ(receiver.Replies.back(), HandoffOf(reply)) << "block " << block;
            EXPECT_EQ(receiver.Replies[receiver.Replies.size() - 2], HandoffOf(reply)) << "block " << block;
        }
    }
}

TEST_F(ReplyAssemblerTest, TakesHashInsideTheBodyAsData) {
    // Every reply carries '#' at byte 12; here the argument holds more of them.
    const Bytes reply = Reply('D', 0x23232323, 0x23232323);
    Feed(reply);
    ASSERT_EQ(Receiver.Replies.size(), 1u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(reply));
}

TEST_F(ReplyAssemblerTest, HandsOverEveryByteAfterTheMarkerUnchecked) {
    Bytes damaged = Reply('V', 0, 123);
    damaged[15] ^= 0xFF;
    damaged[23] = 0x99;
    Feed(damaged);
    ASSERT_EQ(Receiver.Replies.size(), 1u);
    EXPECT_EQ(Receiver.Replies[0], HandoffOf(damaged));
}

TEST(ReplyAssembler, ProgramAssemblerKeepsAPartialReplyAcrossUses) {
    // The serial port feeds the program's assembler from each new monitor
    // thread; what one fed, the next completes.
    RecordingReceiver before, after;
    const Bytes reply = Reply('E', 0);
    for (size_t i = 0; i < 10; ++i) ReplyAssembler::Program().FeedByte(reply[i], before);
    for (size_t i = 10; i < reply.size(); ++i) ReplyAssembler::Program().FeedByte(reply[i], after);
    EXPECT_TRUE(before.Replies.empty());
    ASSERT_EQ(after.Replies.size(), 1u);
    EXPECT_EQ(after.Replies[0], HandoffOf(reply));
}

TEST_F(ReplyAssemblerTest, SurvivesArbitraryStreams) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Bias toward marker bytes so partial markers come up often.
    const Bytes marker = {'#', 'q', 'o', 'r', 'v', 'a', 'n', 'e'};
    for (int i = 0; i < 200000; ++i) {
        const int pick = byte(random);
        Assembler.FeedByte(pick < 128 ? marker[pick % 8] : static_cast<uint8_t>(byte(random)), Receiver);
    }
    const size_t before = Receiver.Replies.size();
    Feed(Join({Bytes(30, 0x00), Reply('S', 0)}));
    // Whatever was pending, a clean reply after enough filler always arrives.
    EXPECT_GE(Receiver.Replies.size(), before + 1);
    EXPECT_EQ(Receiver.Replies.back(), HandoffOf(Reply('S', 0)));
}

}  // namespace
}  // namespace pellor
