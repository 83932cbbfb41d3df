// Exchanges per second through a pseudo-terminal against an unpaced
// pellor-antenna: SerialPort with its monitor thread and the reply assembler,
// beside a bare loop that writes 272 bytes and reads 24 on the same line, so
// the ratio shows what the transport costs over the line itself.
//
//   serial_exchange_bench [exchanges]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_frame.h"
#include "reply_frame.h"
#include "serial_port.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t BenchPort = 1;
constexpr int WarmUp = 50;

// Hands each reply to the main thread and waits until it has been taken, as
// the window's blocking hand-off does.
class BenchOwner : public pellor::SerialPortOwner {
public:
    void DeliverReply(const pellor::ReplyHandoff&) override {
        std::unique_lock lock(Mutex);
        ++Delivered;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Taken == Delivered; });
    }
    void ShowPortError(const std::string& message) override { std::fprintf(stderr, "%s", message.c_str()); }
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
    std::mutex Mutex;
    std::condition_variable Changed;
    uint64_t Delivered = 0;
    uint64_t Taken = 0;
};

struct Antenna {
    pid_t Child = -1;
    std::string Path;
};

std::optional<Antenna> StartAntenna(const std::string& folder) {
    const std::string output = folder + "/antenna.out";
    std::string program = PELLOR_ANTENNA_PATH;
    std::string portsDir = folder;
    std::string portNumber = std::to_string(BenchPort);
    std::string dirSwitch = "--ports-dir", comSwitch = "--com";
    char* argv[] = {program.data(),   dirSwitch.data(),  portsDir.data(),
                    comSwitch.data(), portNumber.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A file, not a pipe: its line per frame must never block it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Antenna antenna;
    const int failed = posix_spawn(&antenna.Child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(failed));
        return std::nullopt;
    }
    const auto giveUp = Clock::now() + 10s;
    while (Clock::now() < giveUp) {
        std::ifstream file(output);
        if (std::getline(file, antenna.Path) && file.good()) return antenna;
        std::this_thread::sleep_for(10ms);
    }
    std::fprintf(stderr, "pellor-antenna printed no path\n");
    kill(antenna.Child, SIGTERM);
    waitpid(antenna.Child, nullptr, 0);
    return std::nullopt;
}

// Seconds for count exchanges through SerialPort and the assembler.
std::optional<double> RunSerialPort(const pellor::CommandFrame& frame, int count) {
    BenchOwner owner;
    pellor::ReplyAssembler assembler;
    pellor::SerialPort port(assembler);
    if (!port.Open(&owner, BenchPort, 115200, 'N', 8, 0, pellor::EvRxChar | pellor::EvCts, 1024, 0, 0, 0, 0,
                   0) ||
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

bool ReadReply(int fd, uint8_t* reply) {
    size_t got = 0;
    while (got < pellor::ReplyFrameSize) {
        pollfd in = {fd, POLLIN, 0};
        if (poll(&in, 1, 10000) <= 0) return false;
        const ssize_t n = read(fd, reply + got, pellor::ReplyFrameSize - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Seconds for count bare write-272, read-24 exchanges on the same line.
std::optional<double> RunBareLoop(const std::string& path, const pellor::CommandFrame& frame, int count) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    uint8_t reply[pellor::ReplyFrameSize];
    Clock::time_point start;
    std::optional<double> seconds;
    for (int i = 0; i < WarmUp + count; ++i) {
        if (i == WarmUp) start = Clock::now();
        if (write(fd, frame.Data(), pellor::CommandFrame::Size) != ssize_t(pellor::CommandFrame::Size) ||
            !ReadReply(fd, reply)) {
            std::fprintf(stderr, "bare exchange %d failed\n", i);
            close(fd);
            return std::nullopt;
        }
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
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

    char pattern[] = "/tmp/pellor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    setenv("PELLOR_PORTS_DIR", folder.c_str(), 1);

    int status = 1;
    if (const std::optional<Antenna> antenna = StartAntenna(folder)) {
        // A block the antenna keeps, as in a real download.
        pellor::CommandFrame frame;
        frame.InitMarker();
        std::vector<uint8_t> block(pellor::CommandFrame::BlockSize, 0x5A);
        frame.PrepareDataBlock(1, block.data(), block.size());

        const std::optional<double> transport = RunSerialPort(frame, count);
        const std::optional<double> bare =
            transport ? RunBareLoop(antenna->Path, frame, count) : std::nullopt;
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
        kill(antenna->Child, SIGTERM);
        waitpid(antenna->Child, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
