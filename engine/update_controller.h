// Talks to the antenna: Connect Antenna, Get Firmware version, Start and
// Stop downloading, every reply, the resend timer and the upgrade animation.
// An update session owns one, wires its buttons, timer ticks and replies to
// it, and lends it the window services, the timers, the port, the image and
// the observers its events go to.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command_frame.h"
#include "command_port.h"
#include "firmware_image.h"
#include "reply_frame.h"
#include "sha256.h"
#include "timer_service.h"
#include "update_events.h"
#include "window_services.h"

namespace pellor {

class UpdateController {
public:
    static constexpr std::chrono::milliseconds RetryPeriod{2000};
    static constexpr std::chrono::milliseconds UpgradePeriod{10};

    UpdateController(WindowServices& window, TimerService& timers, CommandPort& port, FirmwareImage& image,
                     const UpdateObservers& events);

    // Window start: not ready, not stopped, frame marker written.
    void Initialize();

    void OnConnectAntenna();
    void OnGetFirmwareVersion();
    void OnStartDownloading();
    // Asked once Start Downloading's checks have passed, before the first
    // frame: false keeps the download from starting (the gate says why).
    // The window records each download before it starts.
    using DownloadGate = std::function<bool(const std::string& imageName, uint32_t length)>;
    void SetDownloadGate(DownloadGate gate) { Gate = std::move(gate); }
    void OnStopDownloading();
    // The same stop with nothing sent after it: for a front end that is not
    // bound to the window's habit of sending the last frame once more.
    void OnHaltDownloading();
    void OnTimer(TimerId id);
    // On the window thread while the monitor thread waits; the bytes are
    // copied at once. Dropped unread after a stop and while the port is not
    // ready (closing, closed).
    void OnPortReply(const ReplyHandoff& handoff);

    // The port's device is gone for good (a pulled cable): sending stops as
    // at Stop downloading, but nothing is sent, and only Close Comm is left.
    // An upgrade animation already running goes on to its success line.
    void OnPortLost();

    // The port opened and its monitor runs. Also ends a stop, so that closing
    // and reopening the port leads back to a working connection.
    void PortOpened();
    // Close Comm, Exit and a monitor that failed to start: false.
    void SetPortReady(bool ready);
    bool PortReady() const { return PortIsReady; }
    // From Start Downloading's passed checks until the upgrade animation
    // ends or the download is stopped: quitting now could leave the unit
    // without working firmware.
    bool UpdateInProgress() const { return Current != Stage::Idle; }

    const CommandFrame& Frame() const { return FrameBuffer; }

    // The digest the image's bytes must have, as they are read and sent: the
    // end of the image is withheld from the antenna when they differ. Without
    // one only a file written to since it was opened is caught.
    void ExpectDigest(std::optional<Sha256::Digest> digest) { ExpectedDigest = digest; }

    // What a front end without a window reports, read on the host's thread.
    struct ExchangeCounts {
        uint64_t ValidReplies = 0;  // replies whose checksum passed, acted on or not
        uint64_t Resends = 0;       // frames sent again, by the retry timer or for an F reply
        uint64_t FReplies = 0;      // F replies acted on
    };
    const ExchangeCounts& Counts() const { return Tally; }
    // Data bytes the antenna has acknowledged in the current download.
    uint32_t BytesAcknowledged() const { return BytesSent; }
    // The length Start Downloading announced.
    uint32_t ImageBytes() const { return ImageLength; }

private:
    DownloadGate Gate;
    enum class Stage {
        Idle,
        Sending,    // the length, the blocks and the end of the image
        Upgrading,  // the antenna confirmed the image and reprograms itself
    };

    void SendFrame();
    void SendImageLength();
    void SendNextBlock();
    void StartRetrying();
    void ShowPortClosedBox();
    void Publish(const UpdateEvent& event) const { Events.Publish(event); }
    void Publish(UpdateEventKind kind) const;
    void Fail(FailureCause cause, FileRefusal refusal = FileRefusal::None, const std::string& path = {});
    void PrepareFrame(FrameKind kind);
    void AbandonDownload();
    // The image is not what was checked: the antenna must not be told it is complete.
    bool ImageChanged();
    void StopSending();
    void HaltDownload();

    WindowServices& Window;
    TimerService& Timers;
    CommandPort& Port;
    FirmwareImage& Image;
    const UpdateObservers& Events;

    CommandFrame FrameBuffer;
    FrameKind LastFrame = FrameKind::Connect;  // what FrameBuffer holds
    bool BadReplySinceSend = false;
    std::array<uint8_t, CommandFrame::BlockSize> BlockBuffer{};
    uint32_t ImageLength = 0;
    uint32_t BlockCounter = 0;  // block last prepared, from 1; 0 for the other commands
    uint32_t TotalBlocks = 0;
    uint32_t LastBlockBytes = 0;  // ImageLength modulo 256
    uint32_t BytesSent = 0;       // acknowledged by D replies
    uint32_t BlockSize = 0;       // data bytes in the block last prepared
    bool PortIsReady = false;
    bool Stopped = false;    // replies are dropped unread while set
    bool LinkLost = false;   // the port's device is gone until the port is opened again
    int32_t RetryCount = 0;  // retry ticks since the last send or the last silence line
    int32_t UpgradeTicks = 0;
    ExchangeCounts Tally;
    Stage Current = Stage::Idle;
    std::optional<Sha256::Digest> ExpectedDigest;
    Sha256 SentDigest;  // of the blocks sent so far, while ExpectedDigest is set
};

}  // namespace pellor
