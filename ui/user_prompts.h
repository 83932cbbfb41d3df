// How the main window asks the technician something: its message boxes, the
// serial port's error box and the firmware file chooser. The window uses the
// real dialogs; a test derives from this to answer them itself.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "window_services.h"

class QWidget;

namespace pellor {

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // A modal box owned by the window, one OK button; returns once closed.
    // A detail, when there is one, stands below the text in smaller type.
    virtual void ShowBox(QWidget* owner, const QString& text, const QString& caption, BoxKind kind,
                         const QString& detail);

    // A question with Yes and No, "No" the default: whether to quit while a
    // download runs. True for Yes.
    virtual bool AskToQuit(QWidget* owner, const QString& text, const QString& caption);

    // The serial port's "Application Error" box, owned by no window. It must
    // not block the window: show it and return, and call dismissed once the
    // user has closed it (dismissed may also be dropped uncalled, which
    // counts too). It closes when owner goes.
    virtual void ShowPortError(QWidget* owner, const QString& message, std::function<void()> dismissed);

    // The open-file chooser with a filter in Qt's form, modal to owner; the
    // full path of the chosen file, nothing when cancelled. It opens in
    // folder, or in the current folder when folder is empty.
    virtual std::optional<std::string> ChooseFile(QWidget* owner, const QString& filter,
                                                  const QString& folder);
};

}  // namespace pellor
