#include "color_list_box.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <limits>

#include "log_accessible.h"
#include "log_model.h"

namespace pellor {

namespace {

// A display frame at 60 Hz.
constexpr std::chrono::milliseconds FramePeriod(16);
// Lines nobody asked to see yet appear on their own after this; an owner
// that shows them every frame (the main window) always comes first, so the
// view is never updated twice in one frame.
constexpr std::chrono::milliseconds SelfShowDelay = 2 * FramePeriod;

// How much of the highlight colour the selected line's background takes.
constexpr double SelectionShade = 0.2;

QColor Blend(const QColor& over, const QColor& under, double share) {
    const auto mix = [share](int a, int b) { return static_cast<int>(a * share + b * (1.0 - share) + 0.5); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

}  // namespace

CColorListBox::CColorListBox(QWidget* parent) : QAbstractItemView(parent), Lines(new LogModel(this)) {
    InstallLogAccessibility();
    setModel(Lines);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    MeasureLines();
}

CColorListBox::~CColorListBox() = default;

int CColorListBox::AddColorString(std::string_view utf8, ColorRef colour) {
    if (!Lines->Append(utf8, colour)) return ErrSpace;
    if (!ShowTimer.isActive())
        ShowTimer.start(static_cast<int>(SelfShowDelay.count()), Qt::PreciseTimer, this);
    return Lines->LineCount() - 1;
}

int CColorListBox::AddColorString(const QString& text, ColorRef colour) {
    const QByteArray utf8 = text.toUtf8();
    return AddColorString(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), colour);
}

int CColorListBox::AddString(const QString& text) { return AddColorString(text, 0); }

int CColorListBox::count() const { return Lines->LineCount(); }

QString CColorListBox::LineText(int row) const {
    return row >= 0 && row < count() ? Lines->Text(row) : QString();
}

QColor CColorListBox::LineColour(int row) const {
    return row >= 0 && row < count() ? FromColorRef(Lines->Colour(row)) : QColor(Qt::black);
}

int CColorListBox::currentRow() const { return currentIndex().row(); }

void CColorListBox::setCurrentRow(int row) {
    ShowAllLines();
    setCurrentIndex(Lines->index(row, 0));
}

void CColorListBox::ShowAllLines() {
    ShowTimer.stop();
    Lines->ShowPending();
}

QRect CColorListBox::LineRect(int row) const {
    // In 64 bits: past about 100 million lines, row times height leaves int.
    const qint64 top = qint64(row) * Height - verticalOffset();
    const qint64 limit = std::numeric_limits<int>::max() - Height;
    return QRect(0, static_cast<int>(std::clamp<qint64>(top, -limit, limit)), viewport()->width(), Height);
}

QColor CColorListBox::SelectionFill() const {
    const QPalette& colours = palette();
    return Blend(colours.color(QPalette::Active, QPalette::Highlight),
                 colours.color(QPalette::Active, QPalette::Base), SelectionShade);
}

QRect CColorListBox::visualRect(const QModelIndex& index) const {
    return index.isValid() ? LineRect(index.row()) : QRect();
}

void CColorListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int top = index.row() * Height;
    const int seen = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    int value = bar->value();
    switch (hint) {
        case EnsureVisible:
            if (top < value)
                value = top;
            else if (top + Height > value + seen)
                value = top + Height - seen;
            break;
        case PositionAtTop:
            value = top;
            break;
        case PositionAtBottom:
            value = top + Height - seen;
            break;
        case PositionAtCenter:
            value = top - (seen - Height) / 2;
            break;
    }
    bar->setValue(value);
}

QModelIndex CColorListBox::indexAt(const QPoint& point) const {
    if (point.x() < 0 || point.x() >= viewport()->width() || point.y() < 0) return QModelIndex();
    return Lines->index((point.y() + verticalOffset()) / Height, 0);
}

QModelIndex CColorListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = Lines->rowCount();
    if (rows == 0) return QModelIndex();
    const int page = std::max(1, viewport()->height() / Height);
    int row = std::max(currentRow(), 0);
    switch (action) {
        case MoveUp:
        case MovePrevious:
            --row;
            break;
        case MoveDown:
        case MoveNext:
            ++row;
            break;
        case MovePageUp:
            row -= page;
            break;
        case MovePageDown:
            row += page;
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = rows - 1;
            break;
        case MoveLeft:
        case MoveRight:
            break;
    }
    return Lines->index(std::clamp(row, 0, rows - 1), 0);
}

int CColorListBox::horizontalOffset() const { return 0; }

int CColorListBox::verticalOffset() const { return verticalScrollBar()->value(); }

bool CColorListBox::isIndexHidden(const QModelIndex&) const { return false; }

void CColorListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const QRect area = rect.normalized();
    const int first = std::max(0, (area.top() + verticalOffset()) / Height);
    const int last = std::min(Lines->rowCount() - 1, (area.bottom() + verticalOffset()) / Height);
    if (first > last) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(QItemSelection(Lines->index(first, 0), Lines->index(last, 0)), command);
}

QRegion CColorListBox::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection)
        region += LineRect(range.top()).united(LineRect(range.bottom())).intersected(viewport()->rect());
    return region;
}

void CColorListBox::updateGeometries() {
    // Pixels, so the range stays exact; a list that long (about 100 million
    // lines) stops growing its scroll range rather than wrapping round.
    const qint64 content = qint64(Lines->rowCount()) * Height;
    const int seen = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(Height);
    bar->setPageStep(seen);
    bar->setRange(0,
                  static_cast<int>(std::clamp<qint64>(content - seen, 0, std::numeric_limits<int>::max())));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void CColorListBox::rowsInserted(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsInserted(parent, first, last);
    updateGeometries();
    const QRect added = LineRect(first).united(LineRect(last)).intersected(viewport()->rect());
    if (!added.isEmpty()) viewport()->update(added);
}

void CColorListBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int rows = Lines->rowCount();
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    QColor pen;
    if (rows == 0) {
        // An empty list shows that it has the focus with a frame where its
        // first line would be.
        if (focused) DrawLine(painter, -1, LineRect(0), false, true, pen);
        return;
    }
    const int first = std::max(0, (dirty.top() + verticalOffset()) / Height);
    const int last = std::min(rows - 1, (dirty.bottom() + verticalOffset()) / Height);
    QItemSelectionModel* selection = selectionModel();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = Lines->index(row, 0);
        DrawLine(painter, row, LineRect(row), selection->isSelected(index), focused && index == current, pen);
    }
}

void CColorListBox::DrawLine(QPainter& painter, int row, const QRect& rect, bool selected, bool focused,
                             QColor& pen) const {
    // The pen changes only where the colour does: each new pen allocates.
    const auto usePen = [&](const QColor& colour) {
        if (colour == pen) return;
        painter.setPen(colour);
        pen = colour;
    };
    const QPalette& colours = palette();
    if (selected) {
        painter.fillRect(rect, SelectionFill());
        usePen(colours.color(QPalette::Active, QPalette::Highlight));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    if (row >= 0) {
        // The line's own colour, selected or not; gray when the list is
        // disabled. One line from the left edge, centred in its height and
        // cut at the right edge, with '&' as it stands and a tab as a space.
        usePen(isEnabled() ? LineColour(row) : colours.color(QPalette::Disabled, QPalette::Text));
        painter.drawText(QPoint(rect.left(), rect.top() + Baseline), PaintText(row));
    }
    if (focused) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect;
        focus.backgroundColor = selected ? SelectionFill() : colours.color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        pen = QColor();  // the style sets a pen of its own
    }
}

const QString& CColorListBox::PaintText(int row) const {
    // Decoded into one buffer that keeps its storage: painting a line
    // allocates no string.
    const std::string_view utf8 = Lines->Utf8(row);
    TextBuffer.resize(static_cast<qsizetype>(utf8.size()));
    Decoder.resetState();
    QChar* end = Decoder.appendToBuffer(TextBuffer.data(), QByteArrayView(utf8.data(), utf8.size()));
    TextBuffer.truncate(end - TextBuffer.constData());
    // As one line: line breaks and tabs show as spaces.
    for (QChar& character : TextBuffer) {
        if (character == u'\t' || character == u'\n' || character == u'\r') character = u' ';
    }
    return TextBuffer;
}

bool CColorListBox::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (!ShowToolTip(help->pos(), help->globalPos())) {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

bool CColorListBox::ShowToolTip(const QPoint& pos, const QPoint& globalPos) {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return false;
    const QString text = LineText(index.row());
    const QRect rect = LineRect(index.row());
    if (fontMetrics().horizontalAdvance(text) <= rect.width()) return false;
    // As rich text, escaped, so that a path with '<' or '&' reads as it
    // stands; on one line, as in the list.
    QToolTip::showText(globalPos,
                       QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()),
                       viewport(), rect);
    return true;
}

void CColorListBox::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        MeasureLines();
        updateGeometries();
        viewport()->update();
    }
}

void CColorListBox::timerEvent(QTimerEvent* event) {
    if (event->timerId() == ShowTimer.timerId())
        ShowAllLines();
    else
        QAbstractItemView::timerEvent(event);
}

void CColorListBox::MeasureLines() {
    // Tall enough for the tallest script the texts use, Chinese included,
    // and never below a check box's height, as a list line of the desktop.
    const QFontMetrics metrics(font());
    const int textHeight = std::max(metrics.height(), metrics.boundingRect(QStringLiteral("国Ag")).height());
    Height = std::max(textHeight + 2, style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
    // The text centred in the line's height.
    Baseline = (Height - metrics.height() + 1) / 2 + metrics.ascent();
}

}  // namespace pellor
