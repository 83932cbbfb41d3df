#include "color_list_box.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

namespace pellor {

namespace {

QColor FromColorRef(ColorRef colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// Draws a line as a log line must read: its own colour, or the highlight
// colours when selected; one line, cut at the right edge, with '&' and tabs
// left as they are (no mnemonic, no tab stops).
class ColorLineDelegate : public QStyledItemDelegate {
public:
    explicit ColorLineDelegate(CColorListBox* list) : QStyledItemDelegate(list), List(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = option.state & QStyle::State_Enabled;
        painter->save();
        // The highlight does not fade when the list loses the focus: the
        // newest line stays as visible as while the list is being used.
        if (selected)
            painter->fillRect(option.rect, option.palette.color(QPalette::Active, QPalette::Highlight));

        QColor textColour;
        if (selected)
            textColour = option.palette.color(QPalette::Active, QPalette::HighlightedText);
        else if (!enabled)
            textColour = option.palette.color(QPalette::Disabled, QPalette::Text);
        else if (const QListWidgetItem* item = List->item(index.row()))
            textColour = CColorListBox::LineColour(*item);
        painter->setPen(textColour);
        painter->setFont(option.font);
        painter->setClipRect(option.rect);
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();

        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(QPalette::Base);
            QStyle* style = option.widget ? option.widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
    }

    // No width of its own: a line is as wide as the list, never wider, so
    // nothing can scroll sideways.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(0, List->LineHeight());
    }

private:
    CColorListBox* List;
};

}  // namespace

CColorListBox::CColorListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new ColorLineDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setResizeMode(QListView::Adjust);
}

int CColorListBox::AddColorString(const QString& text, ColorRef colour) {
    auto* item = new QListWidgetItem(text);
    item->setData(ColorRole, QVariant::fromValue<quint32>(colour));
    // Screen readers get the line as it stands, '&' included.
    item->setData(Qt::AccessibleTextRole, text);
    addItem(item);
    return count() - 1;
}

QColor CColorListBox::LineColour(const QListWidgetItem& item) {
    const QVariant value = item.data(ColorRole);
    return value.isValid() ? FromColorRef(value.value<quint32>()) : QColor(Qt::black);
}

int CColorListBox::LineHeight() const {
    // Tall enough for the tallest script the texts use, Chinese included,
    // and never below a check box's height, as a list line of the desktop.
    const QFontMetrics metrics(font());
    const int textHeight = std::max(metrics.height(), metrics.boundingRect(QStringLiteral("国Ag")).height());
    return std::max(textHeight + 2, style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
}

void CColorListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        doItemsLayout();
}

}  // namespace pellor
