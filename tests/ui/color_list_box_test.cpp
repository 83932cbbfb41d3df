// The log list: each line in its own colour, the selected line in the
// highlight colours, lines cut at the right edge as they stand ('&' and tabs
// included), one height for all, and every line readable by a screen reader.
#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QtTest>

#include "color_list_box.h"

using pellor::CColorListBox;
using pellor::LogBlue;
using pellor::LogRed;

namespace {

// Full blocks cover their cell, so their pixels carry the exact text colour.
const QString Solid = QStringLiteral("\u2588\u2588\u2588\u2588");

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
                if (ink.Left < 0)
                    ink.Left = x;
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
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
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
    QRect RowRect(int row) { return List->visualItemRect(List->item(row)); }
    QColor Base() const { return List->palette().color(QPalette::Base); }

private slots:
    void init() {
        List = std::make_unique<CColorListBox>();
        List->resize(300, 200);
        List->show();
        QVERIFY(QTest::qWaitForWindowExposed(List.get()));
    }
    void cleanup() { List.reset(); }

    void EachLineInItsColourAndTheSelectedInHighlight() {
        List->AddColorString(Solid, LogBlue);
        List->AddColorString(Solid, LogRed);
        List->addItem(Solid);  // no colour stored
        List->AddColorString(Solid, LogBlue);
        List->setCurrentRow(3);
        const QImage image = Render();

        QVERIFY(HasPixel(image, RowRect(0), QColor(0, 0, 255)));
        QVERIFY(HasPixel(image, RowRect(1), QColor(255, 0, 0)));
        QVERIFY(HasPixel(image, RowRect(2), QColor(0, 0, 0)));
        QVERIFY(!HasPixel(image, RowRect(1), QColor(0, 0, 255)));

        const QPalette palette = List->palette();
        QVERIFY(HasPixel(image, RowRect(3), palette.color(QPalette::Active, QPalette::Highlight)));
        QVERIFY(HasPixel(image, RowRect(3), palette.color(QPalette::Active, QPalette::HighlightedText)));
        QVERIFY(!HasPixel(image, RowRect(3), QColor(0, 0, 255)));

        // Losing the focus does not dim the newest line.
        List->clearFocus();
        QVERIFY(HasPixel(Render(), RowRect(3), palette.color(QPalette::Active, QPalette::Highlight)));
    }

    void DisabledListDrawsUnselectedLinesGray() {
        List->AddColorString(Solid, LogRed);
        List->AddColorString(Solid, LogBlue);
        List->setCurrentRow(1);
        List->setEnabled(false);
        const QImage image = Render();
        QVERIFY(!HasPixel(image, RowRect(0), QColor(255, 0, 0)));
        QVERIFY(HasPixel(image, RowRect(0), List->palette().color(QPalette::Disabled, QPalette::Text)));
    }

    // '&' is part of the text (a path like R&D/fw.bin), and a tab is not a
    // tab stop: the ink is as wide as the text drawn plainly.
    void AmpersandAndTabShownAsTheyStand_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("notThis");
        QTest::newRow("ampersand") << "R&D/fw.bin" << "R&D/fw.bin" << "RD/fw.bin";
        QTest::newRow("two ampersands") << "A&&B" << "A&&B" << "A&B";
        QTest::newRow("tab") << "A\tB" << "A B" << "A        B";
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
        QCOMPARE(List->item(0)->text(), line);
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
        QCOMPARE(image.pixelColor(ink.Right, row.center().y()), QColor(255, 0, 0));
        QCOMPARE(List->horizontalScrollBar()->maximum(), 0);
        QVERIFY(!List->horizontalScrollBar()->isVisible());
    }

    void AllLinesOneHeightAndInTheOrderAdded() {
        const QStringList lines = {QStringLiteral("Open Comm"), QStringLiteral("串口关闭成功！"), QString(),
                                   QStringLiteral("a")};
        for (const QString& line : lines)
            List->AddColorString(line, LogBlue);
        QCOMPARE(List->count(), lines.size());
        for (int row = 0; row < lines.size(); ++row) {
            QCOMPARE(List->item(row)->text(), lines[row]);
            QCOMPARE(RowRect(row).height(), List->LineHeight());
        }
        // Chinese glyphs fit the line.
        QVERIFY(List->LineHeight() >= QFontMetrics(List->font()).boundingRect(QStringLiteral("串")).height());
    }

    void LinesAreReadableThroughAccessibility() {
        const QStringList lines = {QStringLiteral("Firmware file: /tmp/R&D/fw.bin opened successfully!"),
                                   QStringLiteral("CRC check error!")};
        for (const QString& line : lines)
            List->AddColorString(line, LogRed);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(List.get());
        QVERIFY(list);
        QStringList read;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* child = list->child(i);
            if (child && child->role() == QAccessible::ListItem)
                read << child->text(QAccessible::Name);
        }
        QCOMPARE(read, lines);
    }
};

QTEST_MAIN(ColorListBoxTest)
#include "color_list_box_test.moc"
