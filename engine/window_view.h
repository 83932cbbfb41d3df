// What the one window behaviour asks of a toolkit's window beyond the update
// session's WindowServices: the two lists, the quit question, the About box,
// the file chooser, and ending the window. The Qt and the Win32 window each
// implement it on their own controls; tests record it.
#pragma once

#include <optional>
#include <string>

namespace pellor {

class WindowView {
public:
    virtual ~WindowView() = default;

    // The port list, row by row, as the behaviour keeps it: its rows follow
    // every InsertPort and RemovePort.
    virtual void InsertPort(int row, const std::string& name) = 0;
    virtual void RemovePort(int row) = 0;
    // What the port is, for a tooltip; a window without one ignores it.
    virtual void DescribePortRow(int row, const std::string& description) = 0;
    // -1 chooses none.
    virtual void SelectPort(int row) = 0;
    // The row the technician has chosen; -1 for none.
    virtual int SelectedPort() const = 0;
    virtual void SelectProduct(int row) = 0;

    // A question with Yes and No, "No" the default, modal to the window;
    // true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    virtual void ShowAbout() = 0;
    // The open-file chooser with the filter in Qt's form, modal to the
    // window, opening in folder (the current one when empty); the chosen
    // file's full path, nothing when cancelled.
    virtual std::optional<std::string> ChooseFileIn(const std::string& qtFilter,
                                                    const std::string& folder) = 0;
    // Ends the window now, asking nothing.
    virtual void EndWindow() = 0;
};

}  // namespace pellor
