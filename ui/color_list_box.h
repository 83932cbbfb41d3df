// The main window's log: a list in which every line keeps a text colour of
// its own. Lines are only ever appended; the window selects the newest one.
#pragma once

#include <QListWidget>

#include "window_services.h"

namespace pellor {

class CColorListBox : public QListWidget {
    Q_OBJECT

public:
    // The item data role holding a line's colour as a 0x00BBGGRR value.
    static constexpr int ColorRole = Qt::UserRole + 1;

    explicit CColorListBox(QWidget* parent = nullptr);

    // Appends the line and stores its colour; returns the line's index.
    int AddColorString(const QString& text, ColorRef colour);

    // A line whose colour was never stored is black.
    static QColor LineColour(const QListWidgetItem& item);

    // Every line has this height, whatever its text.
    int LineHeight() const;

protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace pellor
