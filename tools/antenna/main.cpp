// pellor-antenna: a virtual antenna on a pseudo-terminal, for rehearsing a
// download without hardware and for the tests and benchmarks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "antenna_options.h"
#include "antenna_session.h"
#include "command_frame.h"
#include "frame_parser.h"
#include "pellor_version.h"
#include "pseudo_terminal.h"

namespace pellor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Pause between the pieces of a split reply on an unpaced line, so the host
// reads them one by one.
constexpr std::chrono::milliseconds PiecePause{2};
// How long --once allows the last reply to reach the host's side, and then
// the host to read it.
constexpr std::chrono::milliseconds LastReplyArrival{500};
constexpr std::chrono::seconds LastReplyWait{5};
constexpr std::chrono::milliseconds LastReplyPoll{10};
// A paced reply sleeps until this long before its moment and waits out the
// rest awake: waking from a sleep can take a few hundred microseconds on a
// virtual machine, which the host would otherwise be charged for.
constexpr std::chrono::microseconds AwakeLead{500};
// Where a reply carries its letter: after the marker, the argument and '#'.
constexpr size_t ReplyLetterOffset = 13;

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(SignalPipe[1], &byte, 1);
}

bool InstallSignals() {
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

class Antenna {
public:
    // timing: where each turnaround goes, or null.
    Antenna(const AntennaOptions& options, PseudoTerminal& line, std::FILE* timing)
        : Options(options), Line(line), Session(options), Timing(timing) {
        if (options.BaudRate) {
            ByteTime = std::chrono::nanoseconds(10'000'000'000LL / *options.BaudRate);  // 10 bits a byte
            prctl(PR_SET_TIMERSLACK, 1UL);  // sleeps end when asked, not up to 50 us later
        }
    }

    int Run();

private:
    bool HandleFrames(bool& done);
    bool SendReply(const std::array<uint8_t, ReplyFrameSize>& reply, bool strayHash);
    void NoteFrameStart(Clock::time_point received);
    bool WriteAll(const uint8_t* bytes, size_t count);
    // False when a signal came first.
    bool SleepUntil(Clock::time_point moment);
    // The same, on time to a few microseconds, for the paced line.
    bool WaitPrecisely(Clock::time_point moment);
    void WaitForHostToRead();
    std::string SaveImage(const std::vector<uint8_t>& image);

    const AntennaOptions& Options;
    PseudoTerminal& Line;
    AntennaSession Session;
    std::array<uint8_t, 4096> Received{};
    size_t Held = 0;
    std::optional<std::chrono::nanoseconds> ByteTime;
    Clock::time_point ReceiveClock{};   // when the last byte read would have arrived
    Clock::time_point TransmitClock{};  // when the line back is free again
    std::minstd_rand Noise{20240611};
    bool Interrupted = false;
    std::FILE* Timing;
    // The reply whose turnaround is still open.
    struct SentReply {
        uint8_t Letter;
        Clock::time_point Written;         // when its last byte was
        std::chrono::nanoseconds Late{0};  // after the paced line would have delivered it
    };
    std::optional<SentReply> LastReply;
};

int Antenna::Run() {
    for (;;) {
        pollfd fds[2] = {{Line.Master(), POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "pellor-antenna: poll: %s\n", std::strerror(errno));
            return ExitFailed;
        }
        if (fds[1].revents != 0) return ExitDone;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0) {
            std::fprintf(stderr, "pellor-antenna: the line was lost\n");
            return ExitFailed;
        }
        const ssize_t got = read(Line.Master(), Received.data() + Held, Received.size() - Held);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            std::fprintf(stderr, "pellor-antenna: read: %s\n", std::strerror(errno));
            return ExitFailed;
        }
        const Clock::time_point now = Clock::now();
        NoteFrameStart(now);
        if (ByteTime) ReceiveClock = std::max(ReceiveClock, now) + *ByteTime * got;
        Held += static_cast<size_t>(got);
        bool done = false;
        if (!HandleFrames(done)) return ExitFailed;
        if (done || Interrupted) return ExitDone;
    }
}

bool Antenna::HandleFrames(bool& done) {
    for (;;) {
        const FrameScan scan = ScanFrame(Received.data(), Held);
        if (scan.Frame) {
            const FrameAnswer answer = Session.Answer(*scan.Frame, Received.data() + scan.Frame->Offset);
            std::string line = answer.Description;
            if (answer.Image) line += SaveImage(*answer.Image);
            std::printf("%s\n", line.c_str());
            if (answer.HangUp) {
                Line.HangUp();
                done = true;
                return true;
            }
            if (answer.Reply && !SendReply(*answer.Reply, answer.StrayHash)) return !Interrupted;
            if (Interrupted) return true;
            if (answer.ImageAnswered && Options.Once) {
                WaitForHostToRead();
                done = true;
                return true;
            }
        }
        std::memmove(Received.data(), Received.data() + scan.Consumed, Held - scan.Consumed);
        Held -= scan.Consumed;
        if (!scan.Frame) return true;
    }
}

void Antenna::NoteFrameStart(Clock::time_point received) {
    // Bytes already held mean the next frame began before the reply was out:
    // no turnaround to speak of.
    if (Timing != nullptr && LastReply && Held == 0) {
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(received - LastReply->Written);
        std::fprintf(Timing, "%c %lld %lld\n", LastReply->Letter, static_cast<long long>(nanoseconds.count()),
                     static_cast<long long>(LastReply->Late.count()));
    }
    LastReply.reset();
}

bool Antenna::SendReply(const std::array<uint8_t, ReplyFrameSize>& reply, bool strayHash) {
    std::vector<uint8_t> bytes;
    bytes.reserve(Options.NoiseBytes + 1 + reply.size());
    for (uint32_t i = 0; i < Options.NoiseBytes; ++i) {
        uint8_t byte = static_cast<uint8_t>(Noise());
        if (byte == '#') ++byte;  // no false starts: those are --stray-hash-every's
        bytes.push_back(byte);
    }
    if (strayHash) bytes.push_back('#');
    bytes.insert(bytes.end(), reply.begin(), reply.end());

    // The reply starts when the frame has fully arrived and the line back is
    // free; each piece is handed over when its last byte would have arrived.
    Clock::time_point sending = std::max(ReceiveClock, TransmitClock);
    const size_t pieces = std::min<size_t>(Options.SplitPieces, bytes.size());
    size_t sent = 0;
    for (size_t piece = 0; piece < pieces; ++piece) {
        const size_t end = bytes.size() * (piece + 1) / pieces;
        if (ByteTime) {
            sending += *ByteTime * (end - sent);
            if (!WaitPrecisely(sending)) return false;
        } else if (piece > 0 && !SleepUntil(Clock::now() + PiecePause)) {
            return false;
        }
        if (!WriteAll(bytes.data() + sent, end - sent)) return false;
        sent = end;
    }
    TransmitClock = sending;
    const Clock::time_point written = Clock::now();
    const auto late = ByteTime
                          ? std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(written - sending))
                          : std::chrono::nanoseconds(0);
    LastReply = SentReply{reply[ReplyLetterOffset], written, late};
    return true;
}

bool Antenna::WriteAll(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t done = write(Line.Master(), bytes, count);
        if (done > 0) {
            bytes += done;
            count -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            std::fprintf(stderr, "pellor-antenna: write: %s\n", std::strerror(errno));
            return false;
        }
        // The host is not reading: wait for room.
        pollfd fds[2] = {{Line.Master(), POLLOUT, 0}, {SignalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0) {
            Interrupted = true;
            return false;
        }
    }
    return true;
}

bool Antenna::SleepUntil(Clock::time_point moment) {
    for (;;) {
        // To the microsecond: whole milliseconds would hand every paced reply
        // over up to a millisecond late, several percent of an exchange.
        const auto left = std::chrono::ceil<std::chrono::nanoseconds>(moment - Clock::now());
        if (left.count() <= 0) return true;
        const timespec wait = {static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        pollfd signal = {SignalPipe[0], POLLIN, 0};
        if (ppoll(&signal, 1, &wait, nullptr) > 0) {
            Interrupted = true;
            return false;
        }
    }
}

bool Antenna::WaitPrecisely(Clock::time_point moment) {
    if (!SleepUntil(moment - AwakeLead)) return false;
    while (Clock::now() < moment) {
    }
    return true;
}

void Antenna::WaitForHostToRead() {
    // Closing the line would throw away what the host has not read. The
    // kernel hands written bytes to the host's side a moment later, so first
    // see them arrive there (or allow that moment), then see them taken.
    const auto arrived = Clock::now() + LastReplyArrival;
    while (Line.UnreadByHost() == 0 && Clock::now() < arrived) {
        if (!SleepUntil(Clock::now() + LastReplyPoll)) return;
    }
    const auto giveUp = Clock::now() + LastReplyWait;
    while (Line.UnreadByHost() > 0 && Clock::now() < giveUp) {
        if (!SleepUntil(Clock::now() + LastReplyPoll)) return;
    }
}

std::string Antenna::SaveImage(const std::vector<uint8_t>& image) {
    if (!Options.ImagePath) return "";
    // Written aside and renamed, so a reader never sees half an image.
    const std::string& path = *Options.ImagePath;
    const std::string partial = path + ".partial";
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (size_t at = 0; written && at < image.size();) {
        const ssize_t done = write(fd, image.data() + at, image.size() - at);
        if (done < 0 && errno == EINTR) continue;
        written = done > 0;
        at += written ? static_cast<size_t>(done) : 0;
    }
    const int error = errno;
    if (fd >= 0 && close(fd) != 0) written = false;
    if (written && rename(partial.c_str(), path.c_str()) == 0) return ", written to " + path;
    unlink(partial.c_str());
    return ", not written to " + path + ": " + std::strerror(error);
}

}  // namespace
}  // namespace pellor

int main(int argc, char** argv) {
    using namespace pellor;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseAntennaOptions(args);
    if (parsed.HelpWanted) {
        std::fputs(AntennaUsage().c_str(), stdout);
        return ExitDone;
    }
    if (parsed.VersionWanted) {
        std::puts("pellor-antenna " PELLOR_VERSION);
        return ExitDone;
    }
    if (!parsed.Options) {
        std::fprintf(stderr, "pellor-antenna: %s\nTry 'pellor-antenna --help'.\n", parsed.Error.c_str());
        return ExitUsage;
    }
    const AntennaOptions& options = *parsed.Options;

    if (!InstallSignals()) {
        std::fprintf(stderr, "pellor-antenna: signals: %s\n", std::strerror(errno));
        return ExitFailed;
    }
    std::FILE* timing = nullptr;
    if (options.TimingPath) {
        timing = std::fopen(options.TimingPath->c_str(), "we");
        if (timing == nullptr) {
            std::fprintf(stderr, "pellor-antenna: %s: %s\n", options.TimingPath->c_str(),
                         std::strerror(errno));
            return ExitFailed;
        }
    }
    PseudoTerminal line;
    if (!line.Open() || (options.PortsDir && !line.Link(*options.PortsDir, *options.PortNumber))) {
        std::fprintf(stderr, "pellor-antenna: %s\n", line.Error().c_str());
        return ExitFailed;
    }
    // The path comes first and alone, so a script can read it; the link is
    // in place by then.
    std::printf("%s\n", line.Path().c_str());
    if (!line.LinkPath().empty()) std::printf("linked %s\n", line.LinkPath().c_str());

    Antenna antenna(options, line, timing);
    const int status = antenna.Run();
    if (timing != nullptr && std::fclose(timing) != 0) {
        std::fprintf(stderr, "pellor-antenna: %s: %s\n", options.TimingPath->c_str(), std::strerror(errno));
        return ExitFailed;
    }
    return status;
}
