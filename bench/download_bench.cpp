// Measures whole downloads through the real path (SerialPort, the reply
// assembler, the window's port owner, the update controller and the window
// services on a Qt event loop) against pellor-antenna, and the program's cost
// while it sits idle with the antenna connected. One measurement per run, so
// each starts from a fresh process; scripts/bench runs them all and makes the
// table. Prints one "name value" line per figure.
//
//   download_bench download [--stand-in] [--size BYTES] [--baud RATE] [--bare EXCHANGES] [--keep]
//   download_bench idle [--stand-in] [--seconds S] [--keep]
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "bare_loop.h"
#include "command_frame.h"
#include "stand_in_host.h"
#include "test_support.h"
#include "window_host.h"

namespace pellor::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t BenchPort = 1;
constexpr auto ConnectLimit = 20s;
// Past the paced line's own time, for a loaded machine.
constexpr auto DownloadSlack = 120s;
constexpr double PacedLineSlowdown = 1.5;
constexpr uint32_t UnpacedBytesPerSecond = 100000;  // a floor, for the time limit only

const std::string ConnectedLine = "Antenna is connected succeed!";
const std::string SyncLine = "System synchronization success, start downloading firmware!";
const std::string CompletedLine = "Firmware downloading completion,system is being upgraded...";

struct Options {
    std::string Mode;
    bool StandIn = false;
    bool Keep = false;  // leave the folder with the image and the antenna's files
    uint32_t Size = 1 << 20;
    std::optional<uint32_t> BaudRate;
    int BareExchanges = 0;
    int IdleSeconds = 10;
};

std::optional<uint32_t> Number(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options options;
    options.Mode = argv[1];
    if (options.Mode != "download" && options.Mode != "idle") return std::nullopt;
    for (int i = 2; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--stand-in" || name == "--keep") {
            (name == "--keep" ? options.Keep : options.StandIn) = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::optional<uint32_t> value = Number(argv[++i]);
        if (!value || *value == 0) return std::nullopt;
        if (name == "--size")
            options.Size = *value;
        else if (name == "--baud")
            options.BaudRate = *value;
        else if (name == "--bare")
            options.BareExchanges = static_cast<int>(*value);
        else if (name == "--seconds")
            options.IdleSeconds = static_cast<int>(*value);
        else
            return std::nullopt;
    }
    return options;
}

void Print(const char* name, double value) { std::printf("%s %.10g\n", name, value); }

// A field of /proc/self/status in KiB.
std::optional<long> StatusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return std::nullopt;
}

// Starts the peak anew from the current size, where the kernel allows.
void ResetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

bool WriteImage(const std::string& path, uint32_t size) {
    std::ofstream file(path, std::ios::binary);
    std::minstd_rand random(size);
    std::vector<char> chunk(1 << 16);
    for (uint32_t written = 0; written < size && file;) {
        const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), size - written);
        for (uint32_t i = 0; i < count; ++i) chunk[i] = static_cast<char>(random());
        file.write(chunk.data(), count);
        written += count;
    }
    return static_cast<bool>(file);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> x(1 << 16), y(1 << 16);
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// Runs the event loop until watched line index has been seen, or the limit.
bool WaitForLine(BenchHost& host, size_t index, std::chrono::milliseconds limit) {
    if (host.SeenAt(index)) return true;
    QEventLoop loop;
    // The stand-in logs on its host's thread: the loop is told by a queued call.
    host.OnWatchedLineSeen([&](size_t seen) {
        if (seen == index) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    host.OnWatchedLineSeen(nullptr);
    return host.SeenAt(index).has_value();
}

// Runs the event loop for a while, doing nothing else.
void Idle(std::chrono::milliseconds period) {
    QEventLoop loop;
    QTimer::singleShot(period, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct AntennaTiming {
    double TurnaroundP50Us = 0;
    double TurnaroundP99Us = 0;
    double TurnaroundMaxUs = 0;
    double TurnaroundMeanUs = 0;
    double LateMeanUs = 0;  // how late the paced line's replies went out
};

// What the antenna timed after the replies the host answers at once (C and
// D): the host's turnaround, and its own lateness.
std::optional<AntennaTiming> ReadTiming(const std::string& path) {
    std::ifstream file(path);
    std::vector<double> turnarounds;
    double lateSum = 0;
    std::string letter;
    long long turnaround = 0, late = 0;
    while (file >> letter >> turnaround >> late) {
        if (letter != "C" && letter != "D") continue;
        turnarounds.push_back(turnaround / 1000.0);
        lateSum += late / 1000.0;
    }
    if (turnarounds.empty()) return std::nullopt;
    std::sort(turnarounds.begin(), turnarounds.end());
    const auto at = [&](double fraction) {
        return turnarounds[std::min(turnarounds.size() - 1,
                                    static_cast<size_t>(fraction * turnarounds.size()))];
    };
    AntennaTiming timing;
    timing.TurnaroundP50Us = at(0.50);
    timing.TurnaroundP99Us = at(0.99);
    timing.TurnaroundMaxUs = turnarounds.back();
    double sum = 0;
    for (double sample : turnarounds) sum += sample;
    timing.TurnaroundMeanUs = sum / turnarounds.size();
    timing.LateMeanUs = lateSum / turnarounds.size();
    return timing;
}

void PrintTiming(const std::string& prefix, const std::string& path) {
    const std::optional<AntennaTiming> times = ReadTiming(path);
    if (!times) return;
    const auto print = [&](const char* name, double value) { Print((prefix + name).c_str(), value); };
    print("turnaround_p50_us", times->TurnaroundP50Us);
    print("turnaround_p99_us", times->TurnaroundP99Us);
    print("turnaround_max_us", times->TurnaroundMaxUs);
    print("turnaround_mean_us", times->TurnaroundMeanUs);
    print("antenna_late_mean_us", times->LateMeanUs);
}

// The tests' stand-in host, measured as the window is: it counts the lines
// without keeping them, and times the watched ones as it logs them.
class StandInBenchHost : public BenchHost {
public:
    StandInBenchHost() {
        StandIn.OnLine([this](const std::string& text, ColorRef) {
            for (size_t i = 0; i < Watched.size(); ++i) {
                if (text == Watched[i]) NoteWatched(i);
            }
        });
    }

    bool OpenPort(int32_t portNumber) override { return StandIn.OpenPort(portNumber); }
    void ConnectAntenna() override { StandIn.ConnectAntenna(); }
    void StartDownload(const std::string& path) override { StandIn.StartDownload(path); }
    void Shutdown() override { StandIn.ClosePort(); }
    int LineCount() const override { return StandIn.LineCount(); }
    int RedLineCount() const override { return StandIn.RedLineCount(); }

private:
    static constexpr int ProductRow = 1;  // K25 MainBoard, 115200 baud
    test::StandInHost StandIn{ProductRow, test::StandInHost::Lines::Counted};
};

std::unique_ptr<BenchHost> MakeHost(bool standIn) {
    if (standIn) return std::make_unique<StandInBenchHost>();
    return std::make_unique<WindowHost>();
}

int Download(const Options& options, const std::string& folder) {
    const std::string image = folder + "/K25hostfrimwareV9.9.bin";
    const std::string received = folder + "/received.bin";
    const std::string timing = folder + "/timing.txt";
    if (!WriteImage(image, options.Size)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    std::vector<std::string> switches = {"--image", received, "--timing", timing};
    if (options.BaudRate) {
        switches.push_back("--baud");
        switches.push_back(std::to_string(*options.BaudRate));
    }
    test::AntennaProcess antenna(test::LinkSwitches(folder, BenchPort, switches), folder + "/antenna.out");
    if (!antenna.Started()) return 1;

    enum Watched : size_t { Connected, Sync, Final, Completed };
    std::unique_ptr<BenchHost> host = MakeHost(options.StandIn);
    host->Watch({ConnectedLine, SyncLine, "Have been downloaded: " + std::to_string(options.Size) + " Bytes",
                 CompletedLine});
    if (!host->OpenPort(BenchPort)) {
        std::fprintf(stderr, "cannot open COM%d\n", BenchPort);
        return 1;
    }
    host->ConnectAntenna();
    if (!WaitForLine(*host, Connected, ConnectLimit)) {
        std::fprintf(stderr, "the antenna did not answer CONNECT\n");
        return 1;
    }

    const double lineSeconds = options.BaudRate ? options.Size / (*options.BaudRate / 10.0) * (296.0 / 256.0)
                                                : double(options.Size) / UnpacedBytesPerSecond;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(lineSeconds * PacedLineSlowdown) + DownloadSlack);
    ResetPeakRss();
    const std::optional<long> rssBefore = StatusKib("VmRSS");
    host->StartMetering();
    host->StartDownload(image);
    if (!WaitForLine(*host, Final, limit) || !host->SeenAt(Sync)) {
        std::fprintf(stderr, "the download did not finish: %d lines logged\n", host->LineCount());
        return 1;
    }
    // The E reply, after which the antenna has written the image.
    WaitForLine(*host, Completed, ConnectLimit);
    const std::optional<long> rssPeak = StatusKib("VmHWM");
    const Snapshot sync = *host->SeenAt(Sync);
    const Snapshot last = *host->SeenAt(Final);
    const int lines = host->LineCount();
    const int redLines = host->RedLineCount();
    host->PrintMeters(
        std::chrono::duration<double>(host->SeenAt(Final)->At - host->SeenAt(Sync)->At).count());
    host->Shutdown();
    host.reset();

    // From the C reply, which sends block 1, to the D reply for the last
    // block: exactly one exchange per block.
    const uint32_t blocks = (options.Size + CommandFrame::BlockSize - 1) / CommandFrame::BlockSize;
    const double seconds = std::chrono::duration<double>(last.At - sync.At).count();
    Print("payload_bytes", options.Size);
    Print("exchanges", blocks);
    Print("seconds", seconds);
    Print("payload_bytes_per_second", options.Size / seconds);
    Print("exchanges_per_second", blocks / seconds);
    if (options.BaudRate) {
        // Stop-and-wait on this line: 296 bytes of 10 bits per 256 of payload.
        const double bound = *options.BaudRate / 10.0 * 256.0 / 296.0;
        Print("line_bound_bytes_per_second", bound);
        Print("line_efficiency", options.Size / seconds / bound);
        // What each exchange took beyond the line's own time.
        Print("excess_us_per_exchange", (seconds / blocks - 296.0 * 10.0 / *options.BaudRate) * 1e6);
    }
    // What the program spent on each exchange, on all its threads.
    Print("cpu_us_per_exchange", (last.CpuSeconds - sync.CpuSeconds) * 1e6 / blocks);
    Print("context_switches_per_exchange", double(last.ContextSwitches - sync.ContextSwitches) / blocks);
    if (sync.Allocations && last.Allocations)
        Print("allocations_per_exchange", double(*last.Allocations - *sync.Allocations) / blocks);
    if (rssBefore && rssPeak) {
        Print("rss_before_kib", *rssBefore);
        Print("rss_peak_kib", *rssPeak);
        Print("rss_growth_kib", *rssPeak - *rssBefore);
    }
    Print("log_lines", lines);
    Print("red_log_lines", redLines);

    antenna.Stop();
    Print("image_intact", SameFile(image, received) ? 1 : 0);
    PrintTiming("", timing);

    if (options.BareExchanges > 0) {
        // The reference, in the same run, on a fresh antenna of the same kind
        // so that its times stay apart from the download's.
        const std::string bareTiming = folder + "/bare-timing.txt";
        std::vector<std::string> bareSwitches = {"--timing", bareTiming};
        if (options.BaudRate) {
            bareSwitches.push_back("--baud");
            bareSwitches.push_back(std::to_string(*options.BaudRate));
        }
        test::AntennaProcess bareAntenna(test::LinkSwitches(folder, BenchPort, bareSwitches),
                                         folder + "/antenna.out");
        if (!bareAntenna.Started()) return 1;
        CommandFrame frame;
        frame.InitMarker();
        std::vector<uint8_t> block(CommandFrame::BlockSize, 0x5A);
        frame.PrepareDataBlock(1, block.data(), block.size());
        const std::optional<double> bare = RunBareLoop(bareAntenna.Path(), frame, options.BareExchanges);
        if (!bare) return 1;
        bareAntenna.Stop();
        Print("bare_exchanges_per_second", options.BareExchanges / *bare);
        Print("host_to_bare_ratio", (blocks / seconds) / (options.BareExchanges / *bare));
        PrintTiming("bare_", bareTiming);
    }
    return 0;
}

int IdleCost(const Options& options, const std::string& folder) {
    test::AntennaProcess antenna(test::LinkSwitches(folder, BenchPort), folder + "/antenna.out");
    if (!antenna.Started()) return 1;
    std::unique_ptr<BenchHost> host = MakeHost(options.StandIn);
    host->Watch({ConnectedLine});
    if (!host->OpenPort(BenchPort)) {
        std::fprintf(stderr, "cannot open COM%d\n", BenchPort);
        return 1;
    }
    host->ConnectAntenna();
    if (!WaitForLine(*host, 0, ConnectLimit)) {
        std::fprintf(stderr, "the antenna did not answer CONNECT\n");
        return 1;
    }
    // Let the start-up's last events drain first.
    Idle(1s);
    host->StartMetering();
    const Snapshot before = TakeSnapshot();
    Idle(std::chrono::seconds(options.IdleSeconds));
    const Snapshot after = TakeSnapshot();
    const double wall = std::chrono::duration<double>(after.At - before.At).count();
    const double cpu = after.CpuSeconds - before.CpuSeconds;
    Print("idle_seconds", wall);
    Print("idle_cpu_seconds", cpu);
    Print("idle_cpu_percent_of_one_core", 100.0 * cpu / wall);
    // Every wake-up of a sleeping thread is a context switch.
    Print("idle_context_switches_per_second", double(after.ContextSwitches - before.ContextSwitches) / wall);
    host->PrintMeters(wall);
    host->Shutdown();
    return 0;
}

}  // namespace
}  // namespace pellor::bench

int main(int argc, char** argv) {
    using namespace pellor::bench;
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: %s download [--stand-in] [--size BYTES] [--baud RATE] [--bare EXCHANGES] [--keep]\n"
            "       %s idle [--stand-in] [--seconds S] [--keep]\n",
            argv[0], argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    pellor::test::TempFolder folder;
    if (!folder.Ok()) return 1;
    const pellor::test::PortsFolderInUse ports(folder.Path());

    // What the window remembers goes with the folder, not into the user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.Path()));

    int status = 1;
    {
        QApplication application(argc, argv);
        status = options->Mode == "download" ? Download(*options, folder.Path())
                                             : IdleCost(*options, folder.Path());
    }
    if (options->Keep) {
        folder.Keep();
        std::printf("folder %s\n", folder.Path().c_str());
    }
    return status;
}
