#include "firmware_file_commands.h"

#include "control_states.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor {

FirmwareFileCommands::FirmwareFileCommands(WindowServices& window, FirmwareImage& image, FileChooser& chooser,
                                           const UpdateObservers& events)
    : Window(window), Image(image), Chooser(chooser), Events(events) {}

void FirmwareFileCommands::OnOpenFirmwareFile() {
    const std::string filter = QtFileFilter(FirmwareImage::FilterFor(Window.ProductIndex()));
    if (const std::optional<std::string> path = Chooser.ChooseFile(filter)) {
        Image.Close();
        // The name is kept even when the open fails: Start Downloading then
        // tells a missing file apart from a file of the wrong product.
        Image.SetImageName(FileNameOf(*path));
        if (const std::optional<UpdateEvent> failure = OpenChosenFile(*path)) {
            // Nothing was opened, so nothing new can be done: the buttons stay.
            Events.Publish(*failure);
            return;
        }
        UpdateEvent opened;
        opened.Kind = UpdateEventKind::FileOpened;
        opened.Path = *path;
        Events.Publish(opened);
    }
    // Cancelled or not, the next step is Start Downloading or Close Firmware File.
    ApplyControlRow(Window, rows::FileChosen);
}

std::optional<UpdateEvent> FirmwareFileCommands::OpenChosenFile(const std::string& path) {
    UpdateEvent refused;
    refused.Kind = UpdateEventKind::Failed;
    refused.Cause = FailureCause::FileRefused;
    refused.Refusal = FileRefusal::CannotOpen;
    refused.Path = path;
    // The system's reason; none for something other than a regular file.
    const auto cannotOpen = [&] {
        refused.Detail = Image.LastReason();
        return refused;
    };
    if (!Image.Open(path)) return cannotOpen();
    const std::optional<uint64_t> length = Image.GetLength64();
    if (!length) {
        Image.Close();
        return cannotOpen();
    }
    if (*length > LongestImage) {
        Image.Close();
        refused.Refusal = FileRefusal::TooLarge;
        return refused;
    }
    return std::nullopt;
}

void FirmwareFileCommands::OnCloseFirmwareFile() {
    Image.Close();
    ApplyControlRow(Window, rows::FileClosed);
    UpdateEvent closed;
    closed.Kind = UpdateEventKind::FileClosed;
    Events.Publish(closed);
}

}  // namespace pellor
