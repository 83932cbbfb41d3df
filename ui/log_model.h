// The log's lines as a list model. Lines are kept at once but reach the views
// in batches (ShowPending), so that a burst of lines costs the views one
// insertion, one repaint and one accessibility event, not one per line.
#pragma once

#include <QAbstractListModel>
#include <string_view>

#include "log_lines.h"
#include "window_services.h"

namespace pellor {

class LogModel : public QAbstractListModel {
    Q_OBJECT

public:
    // A row's colour as a 0x00BBGGRR value.
    static constexpr int ColorRole = Qt::UserRole + 1;

    explicit LogModel(QObject* parent = nullptr);

    // Keeps the line; false when there is no room for it.
    bool Append(std::string_view utf8, ColorRef colour);
    // Lines kept, shown or not yet.
    int LineCount() const { return static_cast<int>(Lines.Count()); }
    bool HasPending() const { return Shown < LineCount(); }
    // Hands the lines kept since the last call to the views.
    void ShowPending();

    std::string_view Utf8(int row) const { return Lines.Text(static_cast<size_t>(row)); }
    QString Text(int row) const;
    ColorRef Colour(int row) const { return Lines.Colour(static_cast<size_t>(row)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    LogLines Lines;
    int Shown = 0;
};

// 0x00BBGGRR as a colour to draw with.
QColor FromColorRef(ColorRef colour);

}  // namespace pellor
