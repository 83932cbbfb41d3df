// The Open Firmware File and Close Firmware File buttons. The main window
// owns one and connects each button to its handler.
#pragma once

#include <optional>
#include <string>

#include "file_chooser.h"
#include "firmware_image.h"
#include "update_events.h"
#include "window_services.h"

namespace pellor {

class FirmwareFileCommands {
public:
    FirmwareFileCommands(WindowServices& window, FirmwareImage& image, FileChooser& chooser,
                         const UpdateObservers& events);

    void OnOpenFirmwareFile();
    void OnCloseFirmwareFile();

private:
    // Opens the chosen file; the event that says why it cannot be used, or
    // nothing once it is open.
    std::optional<UpdateEvent> OpenChosenFile(const std::string& path);

    WindowServices& Window;
    FirmwareImage& Image;
    FileChooser& Chooser;
    const UpdateObservers& Events;
};

}  // namespace pellor
