#include "firmware_file_commands.h"

#include "text_ids.h"
#include "text_table.h"

namespace pellor {

FirmwareFileCommands::FirmwareFileCommands(WindowServices& window, FirmwareImage& image, FileChooser& chooser)
    : Window(window), Image(image), Chooser(chooser) {}

void FirmwareFileCommands::OnOpenFirmwareFile() {
    const std::string filter = QtFileFilter(FirmwareImage::FilterFor(Window.ProductIndex()));
    if (const std::optional<std::string> path = Chooser.ChooseFile(filter)) {
        Image.Close();
        // The name is kept even when the open fails: Start Downloading then
        // tells a missing file apart from a file of the wrong product.
        Image.SetImageName(FileNameOf(*path));
        if (Image.Open(*path))
            Window.LogLine(Text(TextFirmwareFile) + *path + Text(TextOpenedSuccess), LogBlue);
    }
    // Cancelled or not, the next step is Start Downloading or Close Firmware File.
    Window.EnableControl(ControlId::OpenComm, false);
    Window.EnableControl(ControlId::CloseComm, false);
    Window.EnableControl(ControlId::ConnectAntenna, false);
    Window.EnableControl(ControlId::GetFirmwareVersion, false);
    Window.EnableControl(ControlId::OpenFirmwareFile, false);
    Window.EnableControl(ControlId::CloseFirmwareFile, true);
    Window.EnableControl(ControlId::StartDownloading, true);
}

void FirmwareFileCommands::OnCloseFirmwareFile() {
    Image.Close();
    Window.EnableControl(ControlId::OpenFirmwareFile, true);
    Window.EnableControl(ControlId::ConnectAntenna, true);
    Window.EnableControl(ControlId::GetFirmwareVersion, true);
    Window.EnableControl(ControlId::CloseComm, true);
    Window.EnableControl(ControlId::CloseFirmwareFile, false);
    Window.EnableControl(ControlId::StartDownloading, false);
    Window.LogLine(Text(TextClosingSucceed), LogBlue);
}

}  // namespace pellor
