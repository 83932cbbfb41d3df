#include "firmware_file_commands.h"

#include "control_states.h"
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
        if (const std::optional<std::string> failure = OpenChosenFile(*path)) {
            // Nothing was opened, so nothing new can be done: the buttons stay.
            Window.LogLine(*failure, LogRed);
            return;
        }
        Window.LogLine(Text(TextFirmwareFile) + *path + Text(TextOpenedSuccess), LogBlue);
    }
    // Cancelled or not, the next step is Start Downloading or Close Firmware File.
    ApplyControlRow(Window, rows::FileChosen);
}

std::optional<std::string> FirmwareFileCommands::OpenChosenFile(const std::string& path) {
    const auto cannotOpen = [&] {
        const std::string& reason = Image.LastReason();
        return Text(TextFileOpenFailed) + path + Text(TextReason) +
               (reason.empty() ? Text(TextNotPlainFile) : reason);
    };
    if (!Image.Open(path)) return cannotOpen();
    const std::optional<uint64_t> length = Image.GetLength64();
    if (!length) {
        Image.Close();
        return cannotOpen();
    }
    if (*length > LongestImage) {
        Image.Close();
        return Text(TextFileTooLarge) + path;
    }
    return std::nullopt;
}

void FirmwareFileCommands::OnCloseFirmwareFile() {
    Image.Close();
    ApplyControlRow(Window, rows::FileClosed);
    Window.LogLine(Text(TextClosingSucceed), LogBlue);
}

}  // namespace pellor
