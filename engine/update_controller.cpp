#include "update_controller.h"

#include <charconv>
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
                                   FirmwareImage& image)
    : Window(window), Timers(timers), Port(port), Image(image) {}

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

void UpdateController::LogText(int number, ColorRef colour) { Window.LogLine(Text(number), colour); }

void UpdateController::ShowPortClosedBox() {
    Window.ShowBox(Text(TextOpenPortFirst), Text(TextError), BoxKind::Error);
}

void UpdateController::SendFrame() {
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
    LogText(TextConnecting, LogBlue);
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
    SendFrame();
    BytesSent = 0;
    StartRetrying();
}

void UpdateController::OnStartDownloading() {
    if (!Port.IsOpen()) {
        ShowPortClosedBox();
        return;
    }
    // The name is tested first: with no file ever chosen it is empty and
    // fails here, before the open-file test.
    if (!Image.MatchesProduct(Window.ProductIndex())) {
        LogText(TextWrongFile, LogRed);
        Image.Close();
        return;
    }
    if (!Image.IsOpen()) {
        Window.ShowBox(Text(TextOpenFileFirst), Text(TextError), BoxKind::Error);
        Image.Close();
        return;
    }
    // An empty file and one that cannot even be measured are refused as the
    // wrong file; one the wire cannot announce (it grew since it was opened)
    // is told apart.
    const std::optional<uint64_t> length = Image.GetLength64();
    if (length && *length > LongestImage) {
        Window.LogLine(Text(TextFileTooLarge) + Image.ImageName(), LogRed);
        Image.Close();
        return;
    }
    if (!length || *length == 0) {
        LogText(TextWrongFile, LogRed);
        Image.Close();
        return;
    }
    ImageLength = static_cast<uint32_t>(*length);

    Window.ShowBox(Text(TextKeepPower), Text(TextWarning), BoxKind::Warning);

    TotalBlocks = ImageLength >> 8;
    LastBlockBytes = ImageLength % CommandFrame::BlockSize;
    if (LastBlockBytes != 0) TotalBlocks += 1;
    Window.LogLine(Text(TextFileLength) + std::to_string(ImageLength) + Text(TextBytes), LogBlue);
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
    LogText(TextSendingLength, LogBlue);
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
        FrameBuffer.PrepareDataBlock(BlockCounter, BlockBuffer.data(), BlockSize);
    } else {
        BlockCounter = 0;
        FrameBuffer.PrepareEndOfImage();
    }
    SendFrame();
    StartRetrying();
}

void UpdateController::OnPortReply(const ReplyHandoff& handoff) {
    // After a stop, and once Close Comm or Exit has begun: closing the port
    // still hands over what the monitor had read, and acting on it would
    // switch buttons, queue frames and start timers on a port going away.
    if (Stopped || !PortIsReady) return;
    const ReplyHandoff copy = handoff;
    const std::optional<ReplyFields> reply = CheckReply(copy);
    if (!reply) return;  // the retry timer still runs and resends the frame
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
        LogText(TextConnected, LogBlue);
        ApplyControlRow(Window, rows::Connected);
    } else if (letter == ReplyLetter::Version && argumentZero) {
        const uint32_t version = reply->Version;
        Window.LogLine(
            Text(TextVersion) + std::to_string(version / 100) + "." + std::to_string(version % 100), LogBlue);
    } else if (letter == ReplyLetter::ChecksumFailed && reply->Argument == ChecksumFailedArgument &&
               !upgrading) {
        LogText(TextCrcError, LogRed);
        ++Tally.FReplies;
        ++Tally.Resends;
        SendFrame();
        StartRetrying();
    } else if (letter == ReplyLetter::LengthAccepted && argumentZero && sending) {
        LogText(TextSynchronized, LogBlue);
        SendNextBlock();
    } else if (letter == ReplyLetter::BlockReceived && argumentIsBlock && sending) {
        BytesSent += BlockSize;
        std::array<char, 10> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), BytesSent);
        BlockLine.assign(TextView(TextDownloaded))
            .append(digits.data(), written.ptr)
            .append(TextView(TextBytes));
        Window.LogLine(BlockLine, LogBlue);
        Window.SetProgressPos(static_cast<int>(BlockCounter));
        SendNextBlock();
    } else if (letter == ReplyLetter::ImageComplete && argumentIsBlock) {
        LogText(TextDownloadComplete, LogBlue);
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
            LogText(TextUpgradeSuccess, LogBlue);
            ApplyControlRow(Window, rows::UpgradeDone);
        } else {
            Window.SetProgressPos(UpgradeTicks);
            UpgradeTicks += 1;
        }
    }
    if (!PortIsReady) {
        Timers.StopTimer(TimerId::Retry);
    } else if (id == TimerId::Retry) {
        if (RetryCount == SilentTicksBeforeLine) {
            RetryCount = 0;
            LogText(TextNoResponse, LogRed);
        } else {
            RetryCount += 1;
        }
        ++Tally.Resends;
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
    LogText(TextStopped, LogBlue);
    // The frame last prepared goes out once more, unchanged: antennas in the
    // field have always seen it at a stop.
    SendFrame();
    BytesSent = 0;
}

void UpdateController::AbandonDownload() {
    // Unlike Stop downloading nothing is sent: the frame buffer holds the
    // previous block, and the antenna must not take it for this one.
    HaltDownload();
    LogText(TextFileUnreadable, LogRed);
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
    LogText(TextLinkLost, LogRed);
}

}  // namespace pellor
