// What the serial and antenna tests share: a temporary ports folder, the far
// end of a line on a real pseudo-terminal, an owner that runs the monitor's
// calls on the test's thread as a window would, and pellor-antenna as a child
// process.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reply_assembler.h"
#include "serial_port_owner.h"

namespace pellor::test {

using namespace std::chrono_literals;

// Long enough for a loaded two-core machine; conditions end the waits early.
inline constexpr std::chrono::seconds Patience{20};

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return Folder; }

private:
    std::string Folder;
};

// The antenna's end of a line; the port under test opens the other end.
class FarEnd {
public:
    FarEnd();
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    const std::string& Path() const { return HostPath; }
    void LinkAs(const std::string& folder, int32_t portNumber) const;
    void Send(const std::vector<uint8_t>& bytes) const;
    // Up to count bytes the host wrote, waiting at most timeout for them.
    std::vector<uint8_t> Receive(size_t count, std::chrono::milliseconds timeout = Patience) const;
    // Bytes sent that the host has not read yet.
    int UnreadByHost() const;
    termios HostSettings() const;
    // Closes the line; the host sees a hang-up.
    void HangUp();

private:
    int Master = -1;
    int HostSide = -1;  // held so the line stays up between host sessions
    std::string HostPath;
};

// Calls from the monitor thread wait until the test's thread runs them, in
// Pump or DeliverPendingSends; calls made on the test's thread run at once.
// Received bytes go through a reply assembler of its own.
class TestOwner : public SerialPortOwner, private ReplyReceiver {
public:
    TestOwner();

    void ConsumeByte(uint8_t byte) override { Assembler.FeedByte(byte, *this); }
    void ShowPortError(const std::string& message) override;
    void NotifyLineEvent(LineEvent event, int portNumber) override;
    void DeliverPendingSends() override;

    // Runs the monitor's calls until done() holds; false after timeout.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = Patience);
    // Waits, without running it, until a call from the monitor is blocked.
    bool WaitForBlockedCall(std::chrono::milliseconds timeout = Patience);

    std::vector<ReplyHandoff> Replies;
    std::vector<std::string> Errors;
    std::vector<LineEvent> Events;

private:
    void DeliverReply(const ReplyHandoff& handoff) override;
    void RunOnOwnerThread(std::function<void()> call);
    bool RunPending();

    ReplyAssembler Assembler;
    std::thread::id OwnerThread;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Calls;
    uint64_t Queued = 0;
    uint64_t Completed = 0;
};

// pellor-antenna as a child process, its first line (the terminal's path)
// read before the constructor returns.
class AntennaProcess {
public:
    explicit AntennaProcess(const std::vector<std::string>& args);
    ~AntennaProcess();

    bool Started() const { return !HostPath.empty(); }
    const std::string& Path() const { return HostPath; }
    // The exit status, once the process ended within timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = Patience);
    // Everything it printed after the path (read after it exited).
    std::string Output();

private:
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

    pid_t Child = -1;
    int OutputPipe = -1;
    std::string Pending;
    std::string HostPath;
    std::optional<int> Status;
};

// Runs pellor-antenna to its end: exit status, standard output, standard error.
struct ToolRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};
ToolRun RunAntenna(const std::vector<std::string>& args);

// Polls a condition nobody signals (a file appearing), every few milliseconds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = Patience);

std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace pellor::test
