// The operations through which the update logic acts on its front end: the
// Qt window, a headless host, or a test's recorder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace pellor {

// Item numbers of the main window's controls.
enum class ControlId : int {
    PortList = 1001,
    ProgressBar = 1007,
    LogList = 1008,
    ProductList = 1009,
    ProductLabel = 1010,
    PortLabel = 1011,
    OpenComm = 1012,
    CloseComm = 1013,
    GetFirmwareVersion = 1014,
    OpenFirmwareFile = 1015,
    StartDownloading = 1016,
    About = 1017,
    Exit = 1018,
    ConnectAntenna = 1019,
    StopDownloading = 1020,
    CloseFirmwareFile = 1023,
};

// The labels and buttons whose texts come from the text table at start-up,
// each under its own item number.
inline constexpr std::array<ControlId, 12> LabelledControls = {
    ControlId::ProductLabel,
    ControlId::PortLabel,
    ControlId::OpenComm,
    ControlId::CloseComm,
    ControlId::GetFirmwareVersion,
    ControlId::OpenFirmwareFile,
    ControlId::StartDownloading,
    ControlId::About,
    ControlId::Exit,
    ControlId::ConnectAntenna,
    ControlId::StopDownloading,
    ControlId::CloseFirmwareFile,
};

// 0x00BBGGRR, turned into a real colour only when a line is drawn.
using ColorRef = uint32_t;
inline constexpr ColorRef LogBlue = 0x00FF0000;  // progress and success
inline constexpr ColorRef LogRed = 0x000000FF;   // failures

enum class BoxKind : int {
    Error = 0x10,
    Warning = 0x30,
};

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // Appends a line to the log and selects it.
    virtual void LogLine(const std::string& text, ColorRef colour) = 0;
    virtual void EnableControl(ControlId item, bool enabled) = 0;
    // A modal box owned by the main window, with one OK button; returns when
    // the user has closed it.
    virtual void ShowBox(const std::string& text, const std::string& caption, BoxKind kind) = 0;
    // The same box with a second text below the first (why a port would not
    // open, and what to do about it). A front end without such a place shows
    // both texts as one.
    virtual void ShowDetailedBox(const std::string& text, const std::string& detail,
                                 const std::string& caption, BoxKind kind) {
        ShowBox(detail.empty() ? text : text + "\n\n" + detail, caption, kind);
    }
    // Range 0..maximum, the whole of maximum (an image has at most 2^24
    // blocks).
    virtual void SetProgressRange(uint32_t maximum) = 0;
    virtual void SetProgressPos(int position) = 0;
    // The "Application Error" box for a port fault. It must not block: the
    // window stays usable, and dismissed runs (or is dropped) once the user
    // has closed the box.
    virtual void ShowPortError(const std::string& message, std::function<void()> dismissed) = 0;
    // The product list's selected row, 0..3.
    virtual int ProductIndex() const = 0;
};

}  // namespace pellor
