// How the file commands ask the technician for a firmware file. The Qt window
// answers with its file dialog; tests answer or cancel it themselves.
#pragma once

#include <optional>
#include <string>

namespace pellor {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Shows a modal open-file chooser with the filter in Qt's form
    // ("label (pattern)"); the chosen file's full path, nothing if cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& qtFilter) = 0;
};

}  // namespace pellor
