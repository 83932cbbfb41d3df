// The Open Firmware File and Close Firmware File buttons. The main window
// owns one and connects each button to its handler.
#pragma once

#include "file_chooser.h"
#include "firmware_image.h"
#include "window_services.h"

namespace pellor {

class FirmwareFileCommands {
public:
    FirmwareFileCommands(WindowServices& window, FirmwareImage& image, FileChooser& chooser);

    void OnOpenFirmwareFile();
    void OnCloseFirmwareFile();

private:
    WindowServices& Window;
    FirmwareImage& Image;
    FileChooser& Chooser;
};

}  // namespace pellor
