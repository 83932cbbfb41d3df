/*
 * Turns session events into the coloured lines of the window's log. OnUpdateEvent picks the text
 * by the event's kind and hands Failed events to Failure, which chooses by cause and, for a
 * refused file, by refusal. Progress is blue; F replies, silence and failures are red. BlockLine
 * is the one piece of state carried from event to event, so calls must not overlap.
 */
#include "update_log.h"

#include <array>
#include <charconv>

#include "text_ids.h"
#include "text_table.h"

namespace pellor {

void UpdateLog::Line(int number, ColorRef colour) { Window.LogLine(Text(number), colour); }

void UpdateLog::OnUpdateEvent(const UpdateEvent& event) {
    // Each kind has its own case and there is no default, so a kind added later logs nothing until
    // it is given one here.
    switch (event.Kind) {
        case UpdateEventKind::PortOpened:
            // The publisher must fill Port and BaudRate, as UpdateSession::OpenComm does; left at
            // its default, the speed would read 0.
            Window.LogLine(event.Port + Text(TextPortOpenedHead) + std::to_string(event.BaudRate) +
                               Text(TextPortOpenedTail),
                           LogBlue);
            break;
        case UpdateEventKind::PortClosed:
            Line(TextPortClosing, LogBlue);
            break;
        case UpdateEventKind::Connecting:
            Line(TextConnecting, LogBlue);
            break;
        case UpdateEventKind::Connected:
            Line(TextConnected, LogBlue);
            break;
        case UpdateEventKind::VersionRead:
            Window.LogLine(Text(TextVersion) + VersionText(event.Version), LogBlue);
            break;
        case UpdateEventKind::FileOpened:
            Window.LogLine(Text(TextFirmwareFile) + event.Path + Text(TextOpenedSuccess), LogBlue);
            break;
        case UpdateEventKind::FileClosed:
            Line(TextClosingSucceed, LogBlue);
            break;
        case UpdateEventKind::DownloadStarted:
            // One event makes two lines, the length first and then the notice that it is being
            // sent.
            Window.LogLine(Text(TextFileLength) + std::to_string(event.Length) + Text(TextBytes), LogBlue);
            Line(TextSendingLength, LogBlue);
            break;
        case UpdateEventKind::LengthAccepted:
            Line(TextSynchronized, LogBlue);
            break;
        case UpdateEventKind::BlockAcknowledged: {
            // Ten characters hold the largest uint32_t, 4294967295, so to_chars cannot run out of
            // room and its error code needs no check.
            std::array<char, 10> digits{};
            const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), event.Bytes);
            // to_chars writes no terminator, so the length comes from written.ptr: 512 bytes
            // acknowledged gives three digits. assign replaces the previous block's text before
            // the rest is appended.
            BlockLine.assign(TextView(TextDownloaded))
                .append(digits.data(), written.ptr)
                .append(TextView(TextBytes));
            Window.LogLine(BlockLine, LogBlue);
            break;
        }
        case UpdateEventKind::FReply:
            Line(TextCrcError, LogRed);
            break;
        case UpdateEventKind::NoResponse:
            Line(TextNoResponse, LogRed);
            break;
        case UpdateEventKind::ImageConfirmed:
            Line(TextDownloadComplete, LogBlue);
            break;
        case UpdateEventKind::UpgradeDone:
            Line(TextUpgradeSuccess, LogBlue);
            break;
        case UpdateEventKind::Stopped:
            Line(TextStopped, LogBlue);
            break;
        case UpdateEventKind::Failed:
            Failure(event);
            break;
        // Shown in boxes or on the bar, not in the log.
        case UpdateEventKind::Resend:
        case UpdateEventKind::UpgradeProgress:
        case UpdateEventKind::PortFault:
            break;
    }
}

void UpdateLog::Failure(const UpdateEvent& event) {
    switch (event.Cause) {
        case FailureCause::FileRefused:
            switch (event.Refusal) {
                // These two refusals share one line without the path; the two below name the file.
                case FileRefusal::WrongProduct:
                case FileRefusal::Empty:
                    Line(TextWrongFile, LogRed);
                    break;
                case FileRefusal::TooLarge:
                    Window.LogLine(Text(TextFileTooLarge) + event.Path, LogRed);
                    break;
                case FileRefusal::CannotOpen:
                    // An empty Detail would leave nothing after the reason label, so the text for
                    // a file that is not a plain one takes its place.
                    Window.LogLine(Text(TextFileOpenFailed) + event.Path + Text(TextReason) +
                                       (event.Detail.empty() ? Text(TextNotPlainFile) : event.Detail),
                                   LogRed);
                    break;
                case FileRefusal::NoFile:  // a box says so
                case FileRefusal::None:
                    break;
            }
            break;
        case FailureCause::FileUnreadable:
            Line(TextFileUnreadable, LogRed);
            break;
        case FailureCause::ImageChanged:
            Line(TextImageChanged, LogRed);
            break;
        case FailureCause::LinkLost:
            Line(TextLinkLost, LogRed);
            break;
        // Boxes say these.
        case FailureCause::PortNotOpen:
        // OpenComm shows its box before it publishes this cause or the next, so a line here would
        // say it twice.
        case FailureCause::PortOpenFailed:
        case FailureCause::MonitorFailed:
        case FailureCause::None:
            break;
    }
}

}  // namespace pellor
