// Runs arbitrary received bytes through the virtual antenna's frame scanner
// and session, in the chunks a read() might deliver them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "antenna_session.h"
#include "command_frame.h"
#include "frame_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the chunk size, so frames straddle reads.
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    pellor::AntennaSession session{pellor::AntennaOptions{}};
    std::vector<uint8_t> pending;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t take = size - at < chunk ? size - at : chunk;
        pending.insert(pending.end(), data + at, data + at + take);
        for (;;) {
            const pellor::FrameScan scan = pellor::ScanFrame(pending.data(), pending.size());
            if (scan.Consumed > pending.size()) std::abort();
            if (scan.Frame) {
                if (scan.Frame->Offset + pellor::CommandFrame::Size > pending.size()) std::abort();
                session.Answer(*scan.Frame, pending.data() + scan.Frame->Offset);
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scan.Consumed));
            if (!scan.Frame) break;
        }
        // The scanner keeps at most a partial frame.
        if (pending.size() >= pellor::CommandFrame::Size + chunk) std::abort();
    }
    return 0;
}
