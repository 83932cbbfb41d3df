// What an update session did, as facts: numbers, states and causes, never
// sentences. The window's log lines are made from these by one adapter
// (UpdateLog); pellor-flash, the records and any later front end read the
// facts themselves, so a change of wording or language changes nothing for
// them. Events are published on the host's thread, in the order they happen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port_fault_facts.h"

namespace pellor {

enum class UpdateEventKind : uint8_t {
    PortOpened,         // Port, BaudRate
    PortClosed,         // Close Comm, whether or not a port was held
    Connecting,         // Connect Antenna sent its frame (or will, once the port is ready)
    Connected,          // S reply
    VersionRead,        // V reply: Version
    FileOpened,         // Path
    FileClosed,         // Close Firmware File
    DownloadStarted,    // Length, Blocks; the length frame goes out next
    LengthAccepted,     // L reply
    BlockAcknowledged,  // D reply: Block of Blocks, Bytes acknowledged so far
    Resend,             // Frame sent again: Frame, Reason
    FReply,             // F reply; the frame goes out again at once
    NoResponse,         // four silent periods in a row
    ImageConfirmed,     // E reply: the antenna has the whole image
    UpgradeProgress,    // Step of Steps while the antenna reprograms itself
    UpgradeDone,        // the update has succeeded
    Stopped,            // Stop downloading
    PortFault,          // a serial call failed: Fault; Detail is its report, as the box words it
    Failed,             // Cause, and where it applies Refusal, Path, Detail
};

// Why something the technician asked for did not happen, or ended.
enum class FailureCause : uint8_t {
    None,
    PortNotOpen,     // a command needs the port open
    PortOpenFailed,  // Open Comm: Port; Detail says why and what to do
    MonitorFailed,   // the port's monitor thread did not start
    FileRefused,     // Refusal says why
    FileUnreadable,  // a block could not be read during the download
    ImageChanged,    // the file changed since it was opened; END_OF_IMAGE withheld
    LinkLost,        // the port's device is gone (hung up, unplugged)
};

enum class FileRefusal : uint8_t {
    None,
    NoFile,        // no file open
    WrongProduct,  // the name lacks the product's prefix
    Empty,         // empty or of unknown length
    TooLarge,      // 4 GiB or more: the wire cannot announce it
    CannotOpen,    // Path; Detail is the system's reason, empty for not a regular file
};

enum class FrameKind : uint8_t {
    Connect,
    QueryVersion,
    AnnounceLength,
    DataBlock,
    EndOfImage,
};

enum class ResendReason : uint8_t {
    Silence,   // no reply within the retry period
    BadReply,  // a reply came whose checksum failed, and no good one since
};

struct UpdateEvent {
    UpdateEventKind Kind = UpdateEventKind::PortOpened;
    FailureCause Cause = FailureCause::None;
    FileRefusal Refusal = FileRefusal::None;
    FrameKind Frame = FrameKind::Connect;
    ResendReason Reason = ResendReason::Silence;
    uint32_t Version = 0;   // as the antenna sent it: 123 is "1.23"
    uint32_t Length = 0;    // image bytes announced
    uint32_t Blocks = 0;    // of the image; of the animation for UpgradeProgress
    uint32_t Block = 0;     // acknowledged; step of the animation
    uint32_t Bytes = 0;     // acknowledged so far
    uint32_t BaudRate = 0;  // PortOpened
    std::string Port;       // "COM3": PortOpened, Failed with PortOpenFailed
    std::string Path;       // FileOpened, a refused file
    std::string Detail;     // the system's words, where there are some
    PortFaultFacts Fault;   // PortFault
};

// The firmware version as the window shows it: hundreds, a dot, the rest
// (123 is "1.23", 105 is "1.5").
std::string VersionText(uint32_t version);

// Stable snake_case words for scripts and records; they never change with
// the language.
const char* CauseKey(FailureCause cause);
const char* RefusalKey(FileRefusal refusal);

class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    // Host thread. Must not add or remove observers.
    virtual void OnUpdateEvent(const UpdateEvent& event) = 0;
};

// The observers of one session, told in the order they were added.
class UpdateObservers {
public:
    void Add(UpdateObserver& observer) { List.push_back(&observer); }
    void Remove(UpdateObserver& observer);
    void Publish(const UpdateEvent& event) const {
        for (UpdateObserver* observer : List) observer->OnUpdateEvent(event);
    }

private:
    std::vector<UpdateObserver*> List;
};

}  // namespace pellor
