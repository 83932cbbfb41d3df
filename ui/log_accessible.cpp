/*
 * Presents the log to assistive technology as a list with one item per line. QAccessible calls the
 * factory, which builds a list interface for the log box or for its viewport; child() then makes
 * and registers a row's item on first request and finds it by id afterwards. An item holds only
 * the list box and its row, so text, position and state are read afresh at each query. The list
 * interface deletes its registered items when it is destroyed.
 */
#include "log_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "color_list_box.h"

namespace pellor {

namespace {

class LogLineAccessible : public QAccessibleInterface {
public:
    LogLineAccessible(CColorListBox* list, int row) : List(list), Row(row) {}

    // The QPointer turns null when the list box is destroyed, so an item still held after that
    // answers as invalid instead of reaching a dead widget.
    bool isValid() const override { return List && Row < List->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return List ? List->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(List.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text kind) const override {
        // The line as it stands, '&' included.
        return kind == QAccessible::Name && isValid() ? List->LineText(Row) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return QRect();
        // LineRect is in viewport coordinates and the result in screen ones: with the viewport's
        // corner at (200, 300), a line at (0, 40) is reported at (200, 340).
        const QRect line = List->LineRect(Row);
        return QRect(List->viewport()->mapToGlobal(line.topLeft()), line.size());
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) return state;
        state.selectable = true;
        state.focusable = true;
        // A row the model does not report yet gives an invalid index, which the selection model
        // counts as not selected.
        const QModelIndex index = List->model()->index(Row, 0);
        state.selected = List->selectionModel()->isSelected(index);
        state.focused = List->hasFocus() && List->currentRow() == Row;
        state.disabled = !List->isEnabled();
        if (!List->viewport()->rect().intersects(List->LineRect(Row))) state.offscreen = true;
        return state;
    }

    const CColorListBox* Owner() const { return List.data(); }
    int LineRow() const { return Row; }

private:
    QPointer<CColorListBox> List;
    int Row;
};

class LogListAccessible : public QAccessibleWidget {
public:
    explicit LogListAccessible(CColorListBox* list)
        : QAccessibleWidget(list, QAccessible::List), List(list) {}

    ~LogListAccessible() override {
        // No QObject stands behind an item to take it along when destroyed, so each stays
        // registered until deleted by its id here.
        for (QAccessible::Id id : std::as_const(LineIds)) QAccessible::deleteAccessibleInterface(id);
    }

    // Every line kept, also those the view shows only from its next frame.
    int childCount() const override { return List ? List->count() : 0; }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        const auto known = LineIds.constFind(index);
        if (known != LineIds.constEnd()) return QAccessible::accessibleInterface(known.value());
        // Registering hands ownership to QAccessible; only the id is kept here, and it leads the
        // next request for this row to the same item.
        auto* line = new LogLineAccessible(List, index);
        LineIds.insert(index, QAccessible::registerAccessibleInterface(line));
        return line;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* line = dynamic_cast<const LogLineAccessible*>(child);
        // A null child or another kind of interface fails the cast and gives -1, as does a line of
        // another list.
        return line && line->Owner() == List ? line->LineRow() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        if (!List) return nullptr;
        const QModelIndex index = List->indexAt(List->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        if (!List || !List->hasFocus() || List->currentRow() < 0) return nullptr;
        return child(List->currentRow());
    }

private:
    QPointer<CColorListBox> List;
    mutable QHash<int, QAccessible::Id> LineIds;
};

QAccessibleInterface* LogAccessibleFactory(const QString& className, QObject* object) {
    auto* list = qobject_cast<CColorListBox*>(object);
    // Qt asks again for each base class name, so only the list box's own name is answered here.
    if (list && className == QLatin1StringView(CColorListBox::staticMetaObject.className()))
        return new LogListAccessible(list);
    // Qt's own item-view interface would otherwise answer for the viewport.
    if (object && object->isWidgetType() && className == QLatin1StringView("QWidget")) {
        auto* owner = qobject_cast<CColorListBox*>(object->parent());
        if (owner && owner->viewport() == object) return new LogListAccessible(owner);
    }
    return nullptr;
}

}  // namespace

void InstallLogAccessibility() {
    // The static's initialiser runs once, so later calls do not install the factory again.
    static const bool Installed = [] {
        QAccessible::installFactory(LogAccessibleFactory);
        return true;
    }();
    (void)Installed;
}

}  // namespace pellor
