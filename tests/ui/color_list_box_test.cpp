// The log list: each line in its own colour, also when selected; lines cut at
// the right edge as they stand ('&' and tabs included), with the whole line
// in a tooltip; one height for all; every line readable by a screen reader;
// and appending that allocates nothing and reaches the view in batches.
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>
#include <cmath>

#include "allocation_counter.h"
#include "color_list_box.h"

using pellor::CColorListBox;
using pellor::LogBlue;
using pellor::LogRed;

namespace {

// Full blocks cover their cell, so their pixels carry the exact text colour.
const QString Solid = QStringLiteral("\u2588\u2588\u2588\u2588");

const QColor Blue(0, 0, 255);
const QColor Red(255, 0, 0);

struct Ink {
    int Left = -1;
    int Right = -1;
    bool Found() const { return Left >= 0; }
    int Width() const { return Right - Left + 1; }
};

// Columns of a line that hold anything but its background.
Ink InkOf(const QImage& image, const QRect& rect, QColor background) {
    Ink ink;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (image.pixelColor(x, y) != background) {
                if (ink.Left < 0) ink.Left = x;
                ink.Right = x;
                break;
            }
        }
    }
    return ink;
}

bool HasPixel(const QImage& image, const QRect& rect, QColor colour) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

// WCAG contrast ratio of two colours, 1 to 21.
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace

class ColorListBoxTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CColorListBox> List;

    QImage Render() {
        QApplication::processEvents();
        return List->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QRect RowRect(int row) { return List->LineRect(row); }
    QColor Base() const { return List->palette().color(QPalette::Base); }
    QStringList Read(QAccessibleInterface* list) {
        QStringList read;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* child = list->child(i);
            if (child && child->role() == QAccessible::ListItem) read << child->text(QAccessible::Name);
        }
        return read;
    }

private slots:
    void init() {
        List = std::make_unique<CColorListBox>();
        List->resize(300, 200);
        List->show();
        QVERIFY(QTest::qWaitForWindowExposed(List.get()));
    }
    void cleanup() {
        List.reset();
        QToolTip::hideText();
    }

    // The newest line is always selected: a red failure line must read red
    // at once, not only once a later line arrives.
    void EachLineInItsColourAlsoWhenSelected() {
        List->AddColorString(Solid, LogBlue);
        List->AddColorString(Solid, LogRed);
        List->AddString(Solid);  // no colour stored
        List->AddColorString(Solid, LogRed);
        List->setCurrentRow(3);
        List->setFocus();
        QImage image = Render();

        QVERIFY(HasPixel(image, RowRect(0), Blue));
        QVERIFY(HasPixel(image, RowRect(1), Red));
        QVERIFY(HasPixel(image, RowRect(2), QColor(0, 0, 0)));
        QVERIFY(!HasPixel(image, RowRect(1), Blue));
        QVERIFY(!HasPixel(image, RowRect(0), List->SelectionFill()));

        const QColor fill = List->SelectionFill();
        QVERIFY(fill != Base());
        QVERIFY2(Contrast(fill, Red) >= 3.0, qPrintable(QString::number(Contrast(fill, Red))));
        QVERIFY(Contrast(fill, Blue) >= 4.5);
        QVERIFY(HasPixel(image, RowRect(3), fill));
        QVERIFY(HasPixel(image, RowRect(3), Red));
        const QColor highlightedText = List->palette().color(QPalette::Active, QPalette::HighlightedText);
        QVERIFY(!HasPixel(image, RowRect(3).adjusted(1, 1, -1, -1), highlightedText));

        // Losing the focus neither dims the line nor takes its colour.
        List->clearFocus();
        image = Render();
        QVERIFY(HasPixel(image, RowRect(3), fill));
        QVERIFY(HasPixel(image, RowRect(3), Red));

        // The next line takes the selection; the red line goes back to plain.
        List->AddColorString(Solid, LogBlue);
        List->setCurrentRow(4);
        image = Render();
        QVERIFY(!HasPixel(image, RowRect(3), fill));
        QVERIFY(HasPixel(image, RowRect(3), Red));
        QVERIFY(HasPixel(image, RowRect(4), fill));
        QVERIFY(HasPixel(image, RowRect(4), Blue));
    }

    void DisabledListDrawsUnselectedLinesGray() {
        List->AddColorString(Solid, LogRed);
        List->AddColorString(Solid, LogBlue);
        List->setCurrentRow(1);
        List->setEnabled(false);
        const QImage image = Render();
        QVERIFY(!HasPixel(image, RowRect(0), Red));
        QVERIFY(HasPixel(image, RowRect(0), List->palette().color(QPalette::Disabled, QPalette::Text)));
    }

    // '&' is part of the text (a path like R&D/fw.bin), and a tab is not a
    // tab stop: the ink is as wide as the text drawn plainly.
    void AmpersandAndTabShownAsTheyStand_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("notThis");
        QTest::newRow("ampersand") << "R&D/fw.bin"
                                   << "R&D/fw.bin"
                                   << "RD/fw.bin";
        QTest::newRow("two ampersands") << "A&&B"
                                        << "A&&B"
                                        << "A&B";
        QTest::newRow("tab") << "A\tB"
                             << "A B"
                             << "A        B";
    }
    void AmpersandAndTabShownAsTheyStand() {
        QFETCH(QString, line);
        QFETCH(QString, plain);
        QFETCH(QString, notThis);
        List->AddColorString(line, LogRed);
        List->AddColorString(QString(), LogBlue);
        List->setCurrentRow(1);
        const Ink ink = InkOf(Render(), RowRect(0), Base());
        QVERIFY(ink.Found());
        const QFontMetrics metrics(List->font());
        const int expected = metrics.boundingRect(plain).width();
        const int wrong = metrics.boundingRect(notThis).width();
        QVERIFY2(std::abs(ink.Width() - expected) <= 2,
                 qPrintable(QStringLiteral("ink %1, text %2").arg(ink.Width()).arg(expected)));
        QVERIFY(std::abs(ink.Width() - wrong) > 2);
        QCOMPARE(List->LineText(0), line);
    }

    void LongLineIsCutAtTheEdgeWithoutScrollingOrWrapping() {
        List->AddColorString(QString(400, QChar(0x2588)), LogRed);
        List->AddColorString(QStringLiteral("short"), LogBlue);
        List->setCurrentRow(1);
        const QImage image = Render();
        const QRect row = RowRect(0);
        QCOMPARE(row.height(), List->LineHeight());
        QCOMPARE(row.left(), 0);
        QVERIFY(row.right() >= List->viewport()->width() - 1);
        // Red up to the last column: no ellipsis.
        const Ink ink = InkOf(image, row, Base());
        QCOMPARE(ink.Right, List->viewport()->width() - 1);
        QCOMPARE(image.pixelColor(ink.Right, row.center().y()), Red);
        QCOMPARE(List->horizontalScrollBar()->maximum(), 0);
        QVERIFY(!List->horizontalScrollBar()->isVisible());
    }

    // A line cut at the edge can still be read whole, as it stands.
    void ToolTipShowsALineThatDoesNotFit() {
        const QString path = QStringLiteral("Firmware file: /home/tech/R&D/<v2>/") + QString(60, QChar('x')) +
                             QStringLiteral("/K25hostfrimwareV1.bin opened successfully!");
        List->AddColorString(path, LogBlue);
        List->AddColorString(QStringLiteral("short"), LogBlue);
        List->setCurrentRow(1);
        QVERIFY(QFontMetrics(List->font()).horizontalAdvance(path) > List->viewport()->width());

        const auto hover = [&](int row) {
            const QPoint at = RowRect(row).center();
            QHelpEvent help(QEvent::ToolTip, at, List->viewport()->mapToGlobal(at));
            QApplication::sendEvent(List->viewport(), &help);
        };
        hover(0);
        QTRY_VERIFY(QToolTip::isVisible());
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), path);

        hover(1);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    void AllLinesOneHeightAndInTheOrderAdded() {
        const QStringList lines = {QStringLiteral("Open Comm"), QStringLiteral("串口关闭成功！"), QString(),
                                   QStringLiteral("a")};
        for (const QString& line : lines) List->AddColorString(line, LogBlue);
        List->AddColorString(std::string_view("Ünïcode as UTF-8"), LogRed);
        QCOMPARE(List->count(), lines.size() + 1);
        for (int row = 0; row < lines.size(); ++row) {
            QCOMPARE(List->LineText(row), lines[row]);
            QCOMPARE(List->LineColour(row), Blue);
            QCOMPARE(RowRect(row).height(), List->LineHeight());
        }
        QCOMPARE(List->LineText(4), QStringLiteral("Ünïcode as UTF-8"));
        QCOMPARE(List->LineColour(4), Red);
        // Chinese glyphs fit the line.
        QVERIFY(List->LineHeight() >= QFontMetrics(List->font()).boundingRect(QStringLiteral("串")).height());
    }

    // Many lines, the newest followed: the view scrolls to the end, the scroll
    // range covers every line exactly, and the last line is drawn in sight.
    void NewestLineScrolledIntoView() {
        for (int i = 0; i < 5000; ++i)
            List->AddColorString(QStringLiteral("Have been downloaded: %1 Bytes").arg(i * 256), LogBlue);
        List->AddColorString(Solid, LogRed);
        List->setCurrentRow(List->count() - 1);
        const QImage image = Render();
        QCOMPARE(List->currentRow(), 5000);
        QVERIFY(List->viewport()->rect().contains(RowRect(5000)));
        QCOMPARE(List->verticalScrollBar()->maximum(),
                 5001 * List->LineHeight() - List->viewport()->height());
        QVERIFY(HasPixel(image, RowRect(5000), Red));
        QCOMPARE(List->indexAt(RowRect(4999).center()).row(), 4999);
    }

    void LinesAreReadableThroughAccessibility() {
        const QStringList lines = {QStringLiteral("Firmware file: /tmp/R&D/fw.bin opened successfully!"),
                                   QStringLiteral("CRC check error!")};
        for (const QString& line : lines) List->AddColorString(line, LogRed);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(List.get());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(Read(list), lines);

        List->setCurrentRow(1);
        QAccessibleInterface* newest = list->child(1);
        QVERIFY(newest->state().selected);
        QVERIFY(!list->child(0)->state().selected);
        QCOMPARE(newest->parent(), list);
        QCOMPARE(list->indexOfChild(newest), 1);
        QCOMPARE(list->childAt(newest->rect().center().x(), newest->rect().center().y()), newest);
    }

    // A burst of lines reaches the view as one insertion, which Qt announces
    // to assistive technology as one change; items already read stay valid
    // and keep their lines.
    void AppendsReachTheViewInBatches() {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(List.get());
        List->AddColorString(QStringLiteral("first"), LogBlue);
        List->ShowAllLines();
        QAccessibleInterface* first = list->child(0);
        const QAccessible::Id firstId = QAccessible::uniqueId(first);

        QSignalSpy inserted(List->model(), &QAbstractItemModel::rowsInserted);
        for (int i = 1; i <= 1000; ++i) List->AddColorString(QStringLiteral("line %1").arg(i), LogBlue);
        QCOMPARE(List->count(), 1001);
        QCOMPARE(list->childCount(), 1001);
        QCOMPARE(list->child(1000)->text(QAccessible::Name), QStringLiteral("line 1000"));
        // Shown on its own within a few frames.
        QTRY_COMPARE(inserted.count(), 1);

        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt(), 1000);
        QCOMPARE(List->model()->rowCount(), 1001);
        QCOMPARE(QAccessible::accessibleInterface(firstId), first);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("first"));
    }

    // Appending copies the text into blocks that only grow now and then.
    void AppendingAllocatesNothingPerLine() {
        if (!pellor::test::AllocationCount()) QSKIP("allocations are not counted in this build");
        const std::string line = "Have been downloaded: 1048576 Bytes";
        for (int i = 0; i < 1000; ++i) List->AddColorString(line, LogBlue);
        const uint64_t before = *pellor::test::AllocationCount();
        constexpr int Lines = 100000;
        for (int i = 0; i < Lines; ++i) List->AddColorString(line, LogBlue);
        const uint64_t allocations = *pellor::test::AllocationCount() - before;
        // Doubling from a few KiB to 3.5 MiB of text and 0.8 MiB of entries.
        QVERIFY2(allocations <= 24, qPrintable(QString::number(allocations)));
        QCOMPARE(List->count(), Lines + 1000);
        QCOMPARE(List->LineText(Lines + 999), QString::fromStdString(line));
    }
};

QTEST_MAIN(ColorListBoxTest)
#include "color_list_box_test.moc"
