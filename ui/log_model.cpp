/*
 * Serves stored log lines to Qt's views, holding new ones back until they are announced. Append
 * only stores a line; rowCount and data go by Shown, which ShowPending moves up to the stored
 * count. Text, Utf8 and Colour read the store directly, so they also reach lines still pending.
 */
#include "log_model.h"

#include <QColor>
#include <limits>

namespace pellor {

QColor FromColorRef(ColorRef colour) {
    // Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

LogModel::LogModel(QObject* parent) : QAbstractListModel(parent) {}

bool LogModel::Append(std::string_view utf8, ColorRef colour) {
    // Rows are ints to the views.
    if (Lines.Count() >= static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    return Lines.Append(utf8, colour);
}

void LogModel::ShowPending() {
    if (!HasPending()) return;
    // The last row is inclusive: with 5 shown and 8 kept, rows 5 to 7 are announced. Shown must
    // change between the begin and end calls.
    beginInsertRows(QModelIndex(), Shown, LineCount() - 1);
    Shown = LineCount();
    endInsertRows();
}

QString LogModel::Text(int row) const {
    const std::string_view text = Utf8(row);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int LogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Shown; }

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return Text(index.row());
        case Qt::ForegroundRole:
            return FromColorRef(Colour(index.row()));
        case ColorRole:
            return QVariant::fromValue<quint32>(Colour(index.row()));
        default:
            return QVariant();
    }
}

Qt::ItemFlags LogModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

}  // namespace pellor
