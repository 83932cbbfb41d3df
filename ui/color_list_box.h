// The main window's log: a list in which every line keeps a text colour of
// its own. Lines are only ever appended; the window selects the newest one.
// The lines live in a compact model; the view gives every line one height,
// so it lays out nothing per line, and paints only the lines in sight.
#pragma once

#include <QAbstractItemView>
#include <QBasicTimer>
#include <QStringDecoder>
#include <string_view>

#include "window_services.h"

namespace pellor {

class LogModel;

class CColorListBox : public QAbstractItemView {
    Q_OBJECT

public:
    // What AddColorString returns when a line cannot be kept.
    static constexpr int ErrSpace = -2;

    explicit CColorListBox(QWidget* parent = nullptr);
    ~CColorListBox() override;

    // Appends the line and its colour; returns the line's index, or ErrSpace
    // with nothing kept. Appending allocates nothing in the steady state.
    int AddColorString(std::string_view utf8, ColorRef colour);
    int AddColorString(const QString& text, ColorRef colour);
    // A line whose colour was never set: it is drawn black.
    int AddString(const QString& text);

    // Lines kept. A line counts at once; the view shows it within a few
    // frames on its own, or at once through ShowAllLines or setCurrentRow.
    int count() const;
    // Nothing, and black, for a row that is not there.
    QString LineText(int row) const;
    QColor LineColour(int row) const;

    int currentRow() const;
    // Shows every line kept, then makes row the current and selected line
    // and scrolls it into view.
    void setCurrentRow(int row);
    // The view catches up with every line kept now, in one step.
    void ShowAllLines();

    // Every line has this height, whatever its text.
    int LineHeight() const { return Height; }
    // A line's place in the viewport, whether in sight or not.
    QRect LineRect(int row) const;
    // The selected line's background: light, so the line's own colour reads
    // on it, in the active and the inactive window alike.
    QColor SelectionFill() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void MeasureLines();
    void DrawLine(QPainter& painter, int row, const QRect& rect, bool selected, bool focused,
                  QColor& pen) const;
    const QString& PaintText(int row) const;
    bool ShowToolTip(const QPoint& pos, const QPoint& globalPos);

    LogModel* Lines;
    QBasicTimer ShowTimer;
    int Height = 1;
    int Baseline = 0;  // from a line's top
    mutable QString TextBuffer;
    mutable QStringDecoder Decoder{QStringDecoder::Utf8};
};

}  // namespace pellor
