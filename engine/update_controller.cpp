#include "update_controller.h"

#include <string>

#include "control_states.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor {
namespace {

// The fourth silent tick in a row also tells the technician.
constexpr int32_t SilentTicksBeforeLine = 3;
// The animation's steps while the antenna reprograms itself: 5 s at 10 ms.
constexpr int32_t UpgradeSteps = 500;

}  // namespace

UpdateController::UpdateController(WindowServices& window, TimerService& timers, CommandPort& port,
                                   FirmwareImage& image, const UpdateObservers& events)
    : Window(window), Timers(timers), Port(port), Image(image), Events(events) {}

void UpdateController::Initialize() {
    PortIsReady = false;
    RetryCount = 0;
    Stopped = false;
    FrameBuffer.InitMarker();
}

void UpdateController::PortOpened() {
    PortIsReady = true;
    Stopped = false;
    LinkLost = false;
}

void UpdateController::SetPortReady(bool ready) { PortIsReady = ready; }

void UpdateController::Publish(UpdateEventKind kind) const {
    UpdateEvent event;
    event.Kind = kind;
    Events.Publish(event);
}

void UpdateController::Fail(FailureCause cause, FileRefusal refusal, const std::string& path) {
    UpdateEvent event;
    event.Kind = UpdateEventKind::Failed;
    event.Cause = cause;
    event.Refusal = refusal;
    event.Path = path;
    Publish(event);
}

void UpdateController::ShowPortClosedBox() {
    Window.ShowBox(Text(TextOpenPortFirst), Text(TextError), BoxKind::Error);
    Fail(FailureCause::PortNotOpen);
}

void UpdateController::PrepareFrame(FrameKind kind) { LastFrame = kind; }

void UpdateController::SendFrame() {
    BadReplySinceSend = false;
    Port.QueueWrite(FrameBuffer.Data(), static_cast<int32_t>(CommandFrame::Size));
}

void UpdateController::StartRetrying() {
    RetryCount = 0;
    Timers.StartTimer(TimerId::Retry, RetryPeriod);
}

void UpdateController::OnConnectAntenna() {
    if (!Port.IsOpen()) {
        ShowPortClosedBox();
        return;
    }
    // A stop leaves the port open and its monitor running: connecting again
    // takes the port up as Open Comm left it.
    if (Stopped && !LinkLost) PortOpened();
    ApplyControlRow(Window, rows::Connecting);
    BlockCounter = 0;
    FrameBuffer.PrepareConnect();
    PrepareFrame(FrameKind::Connect);
    Publish(UpdateEventKind::Connecting);
    if (PortIsReady) {
        SendFrame();
        StartRetrying();
    }
}

void UpdateController::OnGetFirmwareVersion() {
    if (!Port.IsOpen()) {
        ShowPortClosedBox();
        return;
    }
    BlockCounter = 0;
    FrameBuffer.PrepareQueryVersion();
    PrepareFrame(FrameKind::QueryVersion);
    SendFrame();
    BytesSent = 0;
    StartRetrying();
}

void UpdateController::OnStartDownloading() {
    if (!Port.IsOpen()) {
        ShowPortClosedBox();
        return;
    }
    uint64_t length = 0;
    if (const FileRefusal refusal = StartRefusal(Image, Window.ProductIndex(), &length);
        refusal != FileRefusal::None) {
        if (refusal == FileRefusal::NoFile)
            Window.ShowBox(Text(TextOpenFileFirst), Text(TextError), BoxKind::Error);
        Fail(FailureCause::FileRefused, refusal, Image.ImageName());
        Image.Close();
        return;
    }
    ImageLength = static_cast<uint32_t>(length);
    if (Gate && !Gate(Image.ImageName(), ImageLength)) return;

    Window.ShowBox(Text(TextKeepPower), Text(TextWarning), BoxKind::Warning);

    TotalBlocks = ImageLength >> 8;
    LastBlockBytes = ImageLength % CommandFrame::BlockSize;
    if (LastBlockBytes != 0) TotalBlocks += 1;
    // The whole count: a bar cut to 16 bits would read full long before the
    // end of an image of more than 65535 blocks.
    Window.SetProgressRange(TotalBlocks);

    ApplyControlRow(Window, rows::Downloading);

    Stopped = false;
    Current = Stage::Sending;
    SendImageLength();
}

void UpdateController::SendImageLength() {
    BlockCounter = 0;
    FrameBuffer.PrepareAnnounceLength(ImageLength);
    PrepareFrame(FrameKind::AnnounceLength);
    SentDigest = Sha256();
    UpdateEvent event;
    event.Kind = UpdateEventKind::DownloadStarted;
    event.Length = ImageLength;
    event.Blocks = TotalBlocks;
    Publish(event);
    SendFrame();
    BytesSent = 0;
    StartRetrying();
}

void UpdateController::SendNextBlock() {
    BlockCounter += 1;
    if (BlockCounter <= TotalBlocks) {
        const bool lastBlock = BlockCounter == TotalBlocks;
        BlockSize = lastBlock && LastBlockBytes != 0 ? LastBlockBytes : CommandFrame::BlockSize;
        const uint64_t offset = uint64_t{BlockCounter - 1} * CommandFrame::BlockSize;
        // A file cut short or a drive pulled during the download: sending a
        // block of stale bytes would corrupt the antenna's image.
        if (!Image.Seek(offset) || Image.Read(BlockBuffer.data(), BlockSize) != BlockSize) {
            AbandonDownload();
            return;
        }
        if (ExpectedDigest) SentDigest.Update(BlockBuffer.data(), BlockSize);
        FrameBuffer.PrepareDataBlock(BlockCounter, BlockBuffer.data(), BlockSize);
        PrepareFrame(FrameKind::DataBlock);
    } else {
        if (ImageChanged()) {
            // Like an unreadable file, nothing more is sent.
            HaltDownload();
            Fail(FailureCause::ImageChanged, FileRefusal::None, Image.ImageName());
            return;
        }
        BlockCounter = 0;
        FrameBuffer.PrepareEndOfImage();
        PrepareFrame(FrameKind::EndOfImage);
    }
    SendFrame();
    StartRetrying();
}

bool UpdateController::ImageChanged() {
    if (Image.ChangedSinceOpen()) return true;
    return ExpectedDigest && SentDigest.Finish() != *ExpectedDigest;
}

void UpdateController::OnPortReply(const ReplyHandoff& handoff) {
    // After a stop, and once Close Comm or Exit has begun: closing the port
    // still hands over what the monitor had read, and acting on it would
    // switch buttons, queue frames and start timers on a port going away.
    if (Stopped || !PortIsReady) return;
    const ReplyHandoff copy = handoff;
    const std::optional<ReplyFields> reply = CheckReply(copy);
    if (!reply) {
        BadReplySinceSend = true;
        return;  // the retry timer still runs and resends the frame
    }
    ++Tally.ValidReplies;
    Timers.StopTimer(TimerId::Retry);
    if (reply->Separator != ReplySeparator) return;

    const auto letter = static_cast<ReplyLetter>(reply->Letter);
    const bool argumentZero = reply->Argument == 0;
    const bool argumentIsBlock = static_cast<uint32_t>(reply->Argument) == BlockCounter;
    // Blocks are read and sent only while a download runs. Once the antenna
    // has confirmed the image, a late C, D or F must neither reopen the
    // exchange nor report a failure while the unit reprograms itself.
    const bool sending = Current == Stage::Sending;
    const bool upgrading = Current == Stage::Upgrading;

    if (letter == ReplyLetter::Connected && argumentZero) {
        Publish(UpdateEventKind::Connected);
        ApplyControlRow(Window, rows::Connected);
    } else if (letter == ReplyLetter::Version && argumentZero) {
        UpdateEvent event;
        event.Kind = UpdateEventKind::VersionRead;
        event.Version = reply->Version;
        Publish(event);
    } else if (letter == ReplyLetter::ChecksumFailed && reply->Argument == ChecksumFailedArgument &&
               !upgrading) {
        UpdateEvent event;
        event.Kind = UpdateEventKind::FReply;
        event.Frame = LastFrame;
        event.Block = BlockCounter;
        Publish(event);
        ++Tally.FReplies;
        ++Tally.Resends;
        SendFrame();
        StartRetrying();
    } else if (letter == ReplyLetter::LengthAccepted && argumentZero && sending) {
        Publish(UpdateEventKind::LengthAccepted);
        SendNextBlock();
    } else if (letter == ReplyLetter::BlockReceived && argumentIsBlock && sending) {
        BytesSent += BlockSize;
        UpdateEvent event;
        event.Kind = UpdateEventKind::BlockAcknowledged;
        event.Block = BlockCounter;
        event.Blocks = TotalBlocks;
        event.Bytes = BytesSent;
        event.Length = ImageLength;
        Publish(event);
        Window.SetProgressPos(static_cast<int>(BlockCounter));
        SendNextBlock();
    } else if (letter == ReplyLetter::ImageComplete && argumentIsBlock) {
        UpdateEvent event;
        event.Kind = UpdateEventKind::ImageConfirmed;
        event.Length = ImageLength;
        event.Bytes = BytesSent;
        Publish(event);
        Image.Close();
        Window.SetProgressRange(UpgradeSteps - 1);
        Window.SetProgressPos(0);
        UpgradeTicks = 0;
        Current = Stage::Upgrading;
        Timers.StartTimer(TimerId::Upgrade, UpgradePeriod);
    }
}

void UpdateController::OnTimer(TimerId id) {
    if (id == TimerId::Upgrade) {
        if (UpgradeTicks == UpgradeSteps) {
            Timers.StopTimer(TimerId::Upgrade);
            Current = Stage::Idle;
            Publish(UpdateEventKind::UpgradeDone);
            ApplyControlRow(Window, rows::UpgradeDone);
        } else {
            Window.SetProgressPos(UpgradeTicks);
            UpdateEvent event;
            event.Kind = UpdateEventKind::UpgradeProgress;
            event.Block = static_cast<uint32_t>(UpgradeTicks);
            event.Blocks = UpgradeSteps;
            Publish(event);
            UpgradeTicks += 1;
        }
    }
    if (!PortIsReady) {
        Timers.StopTimer(TimerId::Retry);
    } else if (id == TimerId::Retry) {
        if (RetryCount == SilentTicksBeforeLine) {
            RetryCount = 0;
            Publish(UpdateEventKind::NoResponse);
        } else {
            RetryCount += 1;
        }
        ++Tally.Resends;
        UpdateEvent event;
        event.Kind = UpdateEventKind::Resend;
        event.Frame = LastFrame;
        event.Block = BlockCounter;
        event.Reason = BadReplySinceSend ? ResendReason::BadReply : ResendReason::Silence;
        Publish(event);
        SendFrame();
    }
}

// Nothing more goes out: file closed, resends stopped, replies dropped.
void UpdateController::StopSending() {
    Image.Close();
    Timers.StopTimer(TimerId::Retry);
    Stopped = true;
    PortIsReady = false;
}

// The state Stop downloading leaves: sending and the animation stopped, and
// only Connect Antenna and Close Comm left to press.
void UpdateController::HaltDownload() {
    StopSending();
    Timers.StopTimer(TimerId::Upgrade);
    Current = Stage::Idle;
    ApplyControlRow(Window, rows::Halted);
}

void UpdateController::OnStopDownloading() {
    HaltDownload();
    Publish(UpdateEventKind::Stopped);
    // The frame last prepared goes out once more, unchanged: antennas in the
    // field have always seen it at a stop.
    SendFrame();
    BytesSent = 0;
}

void UpdateController::OnHaltDownloading() {
    HaltDownload();
    Publish(UpdateEventKind::Stopped);
}

void UpdateController::AbandonDownload() {
    // Unlike Stop downloading nothing is sent: the frame buffer holds the
    // previous block, and the antenna must not take it for this one.
    HaltDownload();
    Fail(FailureCause::FileUnreadable, FileRefusal::None, Image.ImageName());
    BytesSent = 0;
}

void UpdateController::OnPortLost() {
    if (LinkLost) return;  // the port says so once; be sure of it
    LinkLost = true;
    StopSending();
    // Once the antenna has confirmed the image it reprograms itself whatever
    // becomes of the line: the animation runs on to its success line.
    if (Current != Stage::Upgrading) {
        Timers.StopTimer(TimerId::Upgrade);
        Current = Stage::Idle;
    }
    BytesSent = 0;
    ApplyControlRow(Window, rows::LinkLost);
    Fail(FailureCause::LinkLost);
}

}  // namespace pellor
