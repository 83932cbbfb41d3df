// Exchanges per second through a pseudo-terminal against an unpaced
// pellor-antenna: SerialPort with its monitor thread and the reply assembler,
// beside a bare loop that writes 272 bytes and reads 24 on the same line, so
// the ratio shows what the transport costs over the line itself.
//
//   serial_exchange_bench [exchanges]

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bare_loop.h"
#include "command_frame.h"
#include "reply_assembler.h"
#include "reply_frame.h"
#include "serial_port.h"
#include "system_error_text.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t BenchPort = 1;
constexpr int WarmUp = 50;

// Hands each reply to the main thread and waits until it has been taken, as
// the window's blocking hand-off does.
class BenchOwner : public pellor::SerialPortOwner, private pellor::ReplyReceiver {
public:
    void ConsumeByte(uint8_t byte) override { Assembler.FeedByte(byte, *this); }
    void ReportPortFault(const pellor::PortFaultFacts& fault) override {
        std::fprintf(stderr, "COM%d: a serial call failed: %s\n", static_cast<int>(fault.PortNumber),
                     pellor::SystemErrorText(fault.Error).c_str());
    }
    void DeliverPendingSends() override {}

    // Main thread: waits for the next reply, queues the next frame, and lets
    // the monitor go on.
    bool TakeReply(pellor::SerialPort& port, const pellor::CommandFrame& next, bool sendNext) {
        std::unique_lock lock(Mutex);
        if (!Changed.wait_for(lock, 10s, [this] { return Delivered > Taken; })) return false;
        if (sendNext) port.QueueWrite(next.Data(), pellor::CommandFrame::Size);
        ++Taken;
        Changed.notify_all();
        return true;
    }

private:
    void DeliverReply(const pellor::ReplyHandoff&) override {
        std::unique_lock lock(Mutex);
        ++Delivered;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Taken == Delivered; });
    }

    pellor::ReplyAssembler Assembler;
    std::mutex Mutex;
    std::condition_variable Changed;
    uint64_t Delivered = 0;
    uint64_t Taken = 0;
};

// Seconds for count exchanges through SerialPort and the assembler.
std::optional<double> RunSerialPort(const pellor::CommandFrame& frame, int count) {
    BenchOwner owner;
    pellor::SerialPort port;
    if (!port.Open(&owner, BenchPort,
                   {.BaudRate = 115200, .Watched = {pellor::LineEvent::Received, pellor::LineEvent::Cts}}) ||
        !port.BeginMonitor()) {
        std::fprintf(stderr, "cannot open COM%d\n", BenchPort);
        return std::nullopt;
    }
    Clock::time_point start;
    port.QueueWrite(frame.Data(), pellor::CommandFrame::Size);
    for (int i = 0; i < WarmUp + count; ++i) {
        if (i == WarmUp) start = Clock::now();
        if (!owner.TakeReply(port, frame, i + 1 < WarmUp + count)) {
            std::fprintf(stderr, "no reply to exchange %d\n", i);
            return std::nullopt;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    port.Close();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 2000;
    if (argc > 1) {
        const std::string_view text = argv[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || count < 1) {
            std::fprintf(stderr, "usage: %s [exchanges]\n", argv[0]);
            return 2;
        }
    }

    pellor::test::TempFolder folder;
    if (!folder.Ok()) return 1;
    const pellor::test::PortsFolderInUse ports(folder.Path());

    int status = 1;
    {
        pellor::test::AntennaProcess antenna(pellor::test::LinkSwitches(folder.Path(), BenchPort),
                                             folder.Path() + "/antenna.out");
        if (antenna.Started()) {
            // A block the antenna keeps, as in a real download.
            pellor::CommandFrame frame;
            frame.InitMarker();
            std::vector<uint8_t> block(pellor::CommandFrame::BlockSize, 0x5A);
            frame.PrepareDataBlock(1, block.data(), block.size());

            const std::optional<double> transport = RunSerialPort(frame, count);
            const std::optional<double> bare =
                transport ? pellor::bench::RunBareLoop(antenna.Path(), frame, count) : std::nullopt;
            if (transport && bare) {
                const double transportRate = count / *transport;
                const double bareRate = count / *bare;
                std::printf("%d exchanges each through an unpaced pseudo-terminal\n", count);
                std::printf("SerialPort + assembler: %9.0f exchanges/s (%7.1f us each)\n", transportRate,
                            1e6 / transportRate);
                std::printf("bare write/read loop:   %9.0f exchanges/s (%7.1f us each)\n", bareRate,
                            1e6 / bareRate);
                std::printf("ratio (SerialPort / bare): %.2f\n", transportRate / bareRate);
                status = 0;
            }
        }
    }
    return status;
}
