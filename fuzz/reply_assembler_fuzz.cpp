// Feeds arbitrary received bytes through the reply assembler and checks each
// completed reply the way the window does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reply_assembler.h"

namespace {

class CheckingReceiver : public pellor::ReplyReceiver {
public:
    void DeliverReply(const pellor::ReplyHandoff& handoff) override {
        const pellor::ReplyHandoff copy = handoff;
        const auto fields = pellor::CheckReply(copy);
        // A reply that passes the check must read back what MakeReplyFrame would
        // have written for those fields.
        if (fields) {
            const auto rebuilt = pellor::MakeReplyFrame(fields->Letter, fields->Argument, fields->Version);
            for (size_t i = pellor::HandoffArgumentAt; i < pellor::HandoffSeparatorAt; ++i)
                if (rebuilt[pellor::ReplyMarkerSize + i] != copy[i]) std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pellor::ReplyAssembler assembler;  // state carries over, as in the program
    CheckingReceiver receiver;
    for (size_t i = 0; i < size; ++i) assembler.FeedByte(data[i], receiver);
    return 0;
}
