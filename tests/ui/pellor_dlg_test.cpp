// The main window without an antenna: start-up states and texts in both
// languages, the port list, Open Comm's failures, the About box and the
// window services that the update logic relies on.
#include <sys/file.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <optional>
#include <system_error>

#include "about_dlg.h"
#include "products.h"
#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

// The ids double as row numbers of the text table: the start-up test casts an id to int and hands
// it to Text. A button added here therefore gets its caption, width and accessible name checked in
// both languages.
const std::vector<ControlId> Buttons = {
    ControlId::OpenComm,
    ControlId::CloseComm,
    ControlId::GetFirmwareVersion,
    ControlId::OpenFirmwareFile,
    ControlId::StartDownloading,
    ControlId::About,
    ControlId::Exit,
    ControlId::ConnectAntenna,
    ControlId::StopDownloading,
    ControlId::CloseFirmwareFile,
};

// Closes the modal dialog that opens next, once it is up; returns its title
// through title.
void CloseNextModal(QString* title) {
    // Call this before the action that opens the dialog, because that action blocks until the
    // dialog closes. The timer then fires inside the dialog's own event loop. The string behind
    // title must outlive the blocked call, which a local of the test does.
    QTimer::singleShot(0, [title] {
        QDeadlineTimer deadline(WaitMs);
        // The zero timer can fire before the dialog is active, so this looks again every 10 ms
        // until WaitMs has passed. If no dialog comes, title stays untouched and the caller's
        // comparison fails on an empty string.
        QWidget* modal = nullptr;
        while (!(modal = QApplication::activeModalWidget()) && !deadline.hasExpired()) QTest::qWait(10);
        // Title and class name are joined, so one comparison settles both, as in
        // "About|pellor::CAboutDlg". The class name from the meta object includes the namespace.
        if (modal) {
            *title = modal->windowTitle() + QStringLiteral("|") + modal->metaObject()->className();
            // Closing ends the dialog's event loop, which lets the blocked click or trigger in the
            // test return.
            modal->close();
        }
    });
}

}  // namespace

// Qt Test runs a slot once for each row of its _data twin, with init before every run. A test
// builds its own window as a local, so no window state passes from one test to the next; the ports
// folder and the prompts are shared.
class PellorDlgTest : public QObject {
    Q_OBJECT

private:
    // Must stay declared before PortsInUse, whose initialiser reads its path: members are built in
    // order of declaration and destroyed in reverse. One folder serves all tests of the class, so
    // a link left in it would show up in later port lists.
    TempFolder Ports;
    PortsFolderInUse PortsInUse{Ports.Path()};
    // Windows get the address of this object, and as locals of the tests they are gone before it
    // is. What they would ask or report on screen is recorded here for the tests to compare.
    TestPrompts Prompts;

private slots:
    // Runs before each test and each data row. The checks for exactly one box, or for none, count
    // on nothing being left from the run before.
    void init() { StartAfresh(Prompts); }

    void StartsWithTableTextsAndClosedPortStates_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QStringList>("texts");  // 1010, 1011, 1012, 1020
        QTest::newRow("English") << Language::English
                                 << QStringList{"Proceduct", "Comm port", "Open Comm", "Stop downloading"};
        QTest::newRow("Chinese") << Language::Chinese
                                 << QStringList{"产品选择", "串口选择", "打开串口", "停止下载"};
    }
    void StartsWithTableTextsAndClosedPortStates() {
        QFETCH(Language, language);
        QFETCH(QStringList, texts);
        // The language is set before the window is built, since the texts are read from a fresh
        // window and no test switches the language of an existing one.
        SetLanguageInForce(language);
        CPellorDlg window(&Prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("Quintar"));
        QCOMPARE(qobject_cast<QLabel*>(window.Control(ControlId::ProductLabel))->text(), texts[0]);
        QCOMPARE(qobject_cast<QLabel*>(window.Control(ControlId::PortLabel))->text(), texts[1]);
        QCOMPARE(Button(window, ControlId::OpenComm)->text(), texts[2]);
        QCOMPARE(Button(window, ControlId::StopDownloading)->text(), texts[3]);
        for (ControlId item : Buttons) {
            QPushButton* button = Button(window, item);
            QCOMPARE(button->text(), QString::fromStdString(Text(static_cast<int>(item))));
            // Needed beside the comparison above: a missing text on both sides would compare equal
            // as two empty strings.
            QVERIFY(!button->text().isEmpty());
            // The 8 pixels are room for the button's frame on both sides together: a text 60
            // pixels wide needs a button of at least 68.
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
                     qPrintable(button->text() + QStringLiteral(" does not fit")));
            // UI automation finds the button by what it shows.
            QCOMPARE(button->accessibleName(), button->text());
            // Asks the accessibility interface as well as the property, since the interface is
            // what automation tools read.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            QCOMPARE(accessible->text(QAccessible::Name), button->text());
        }
        // A combo box has no caption of its own, so it carries the text of the label beside it as
        // its accessible name.
        QCOMPARE(window.Control(ControlId::ProductList)->accessibleName(), texts[0]);

        const std::vector<std::pair<ControlId, bool>> states = {
            {ControlId::ProductList, true},
            {ControlId::PortList, true},
            {ControlId::OpenComm, true},
            {ControlId::CloseComm, false},
            {ControlId::ConnectAntenna, false},
            {ControlId::GetFirmwareVersion, false},
            {ControlId::OpenFirmwareFile, false},
            {ControlId::StartDownloading, false},
            {ControlId::StopDownloading, false},
            {ControlId::CloseFirmwareFile, false},
            {ControlId::About, true},
            {ControlId::Exit, true},
            {ControlId::LogList, true},
            {ControlId::ProgressBar, true},
        };
        // The message gives the object name, without which a failure in this loop would not tell
        // which control was in the wrong state.
        for (const auto& [item, enabled] : states)
            QVERIFY2(window.Control(item)->isEnabled() == enabled,
                     qPrintable(window.Control(item)->objectName()));

        auto* products = qobject_cast<QComboBox*>(window.Control(ControlId::ProductList));
        const QStringList names = {"K15", "K25 MainBoard", "K25 DisplayModel", "R35"};
        QCOMPARE(products->count(), names.size());
        // The row order matters beyond this test: the open and close test picks products by index
        // and expects 19200 baud from row 2 and 115200 from row 1.
        for (int row = 0; row < names.size(); ++row) QCOMPARE(products->itemText(row), names[row]);
        QCOMPARE(products->currentIndex(), 0);
        QCOMPARE(window.Log()->count(), 0);
        // The "Enter at start" row of ExitEndsTheWindow depends on this focus, as it sends the key
        // to whatever has it.
        QCOMPARE(window.focusWidget(), window.Control(ControlId::Exit));
        // Equal smallest and largest sizes mean that the user cannot resize the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());

        // The About entry of the context menu exists under Chinese only.
        const QList<QAction*> actions = window.actions();
        if (language == Language::English) {
            QVERIFY(actions.isEmpty());
        } else {
            QCOMPARE(actions.size(), 1);
            QCOMPARE(actions[0]->text(), QStringLiteral("关于 Pellor(&A)..."));
            QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
            QString opened;
            // Armed before the trigger, which returns after the box has been closed again; opened
            // is filled by then.
            CloseNextModal(&opened);
            actions[0]->trigger();
            QCOMPARE(opened, QStringLiteral("About|pellor::CAboutDlg"));
        }
    }

    void AboutBoxTexts_data() {
        QTest::addColumn<Language>("language");
        QTest::addColumn<QString>("productLine");
        QTest::addColumn<QString>("maker");
        QTest::newRow("English") << Language::English << "Quintar V1.0"
                                 << "Lindqvar Antenna Systems";
        QTest::newRow("Chinese") << Language::Chinese << "Quintar，版本：V1.0"
                                 << "林德瓦天线系统";
    }
    void AboutBoxTexts() {
        QFETCH(Language, language);
        QFETCH(QString, productLine);
        QFETCH(QString, maker);
        SetLanguageInForce(language);
        CAboutDlg about;
        // The caption is the same in both languages, unlike the product line and the maker that
        // come from the data rows.
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        // The labels are found by object name. Renaming one in the dialog makes findChild return
        // null, and the test then crashes here instead of reporting a mismatch.
        QCOMPARE(about.findChild<QLabel*>("ProductVersionText")->text(), productLine);
        QCOMPARE(about.findChild<QLabel*>("MakerText")->text(), maker);
        // The rest reads the same in both languages.
        QCOMPARE(about.findChild<QPushButton*>("OkButton")->text(), QStringLiteral("OK"));
        QCOMPARE(about.findChild<QLabel*>("CopyrightText")->text(),
                 QStringLiteral("© 2024 Lindqvar Antenna Systems"));
        QCOMPARE(about.findChild<QLabel*>("WebAddressText")->text(), QStringLiteral("www.lindqvar.example"));
        QCOMPARE(about.findChild<QLabel*>("SalesAddressText")->text(),
                 QStringLiteral("sales@lindqvar.example"));
        QCOMPARE(about.findChild<QLabel*>("SupportAddressText")->text(),
                 QStringLiteral("support@lindqvar.example"));
        QCOMPARE(about.findChild<QLabel*>("IconPicture")->pixmap().size(), QSize(48, 48));
        QCOMPARE(about.findChild<QLabel*>("LogoPicture")->pixmap().size(), QSize(104, 33));
        // Every text fits its label: nothing is cut off.
        for (QLabel* label : about.findChildren<QLabel*>()) {
            // Labels without text, such as those that hold a picture, have nothing to measure and
            // are passed over.
            if (!label->text().isEmpty())
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->text()));
        }
    }

    void AboutButtonOpensTheBoxModally() {
        CPellorDlg window(&Prompts);
        window.show();
        QString opened;
        CloseNextModal(&opened);
        Click(window, ControlId::About);
        QCOMPARE(opened, QStringLiteral("About|pellor::CAboutDlg"));
        // Closing the box must leave the main window open.
        QVERIFY(window.isVisible());
    }

    void PortListSortsByTextAndSelectsTheFirst() {
        FarEnd com2, com10, com3;
        // The links are made before the window, because the list is read straight after
        // construction with no rescan in between.
        QVERIFY(com2.LinkAs(Ports.Path(), 2) && com10.LinkAs(Ports.Path(), 10) &&
                com3.LinkAs(Ports.Path(), 3));
        CPellorDlg window(&Prompts);
        auto* ports = qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
        QStringList names;
        for (int row = 0; row < ports->count(); ++row) names << ports->itemText(row);
        QVERIFY(names.indexOf("COM10") >= 0);
        // Sorting goes by characters, not by port number: "COM10" and "COM2" first differ at the
        // fourth character, and '1' comes before '2'.
        QVERIFY(names.indexOf("COM10") < names.indexOf("COM2"));
        QVERIFY(names.indexOf("COM2") < names.indexOf("COM3"));
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        // Compares the whole list, so entries other than the three links made here must be in
        // order too.
        QCOMPARE(names, sorted);
        QCOMPARE(ports->currentIndex(), 0);
        // The tooltip names the link and the device behind it.
        QCOMPARE(ports->itemData(names.indexOf("COM10"), Qt::ToolTipRole).toString(),
                 QString::fromStdString(com10.Link()) + QStringLiteral(" -> ") +
                     QString::fromStdString(com10.Path()));
    }

    // Open Comm's failures: a box, no line, no control changes.
    void OpenCommFailuresShowTheirBox_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("box");
        QTest::newRow("no port in the list") << "empty"
                                             << "Please open the serial port first!";
        QTest::newRow("port gone since the scan") << "gone"
                                                  << "Unable to open serial port!";
        QTest::newRow("port in use") << "busy"
                                     << "Unable to open serial port!";
    }
    void OpenCommFailuresShowTheirBox() {
        QFETCH(QString, failure);
        QFETCH(QString, box);
        std::optional<FarEnd> com7(std::in_place);
        QVERIFY(com7->LinkAs(Ports.Path(), 7));
        CPellorDlg window(&Prompts);
        window.show();
        auto* ports = qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
        // Stays -1 unless the "busy" row opens the port, so the close after the click is skipped
        // for the other rows.
        int busy = -1;
        if (failure == "empty") {
            // Emptying the finished list gives the no-port case whatever the scan has found.
            ports->clear();
        } else {
            ports->setCurrentIndex(ports->findText("COM7"));
            QVERIFY(ports->currentIndex() >= 0);
            if (failure == "gone") {
                // The far end goes away after the window has listed the port, so COM7 is still
                // selected but can no longer be opened.
                com7->HangUp();
            } else {
                // A flock lock belongs to the open file description, so this one shuts out the
                // window's own open although both are in one process. O_NONBLOCK keeps open from
                // waiting for a carrier, and O_NOCTTY keeps the line from becoming the controlling
                // terminal.
                busy = open(com7->Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                QVERIFY(busy >= 0 && flock(busy, LOCK_EX | LOCK_NB) == 0);
            }
        }
        Click(window, ControlId::OpenComm);
        // Closed before the checks, because a failing QCOMPARE returns from the test at once and
        // would leave the port locked.
        if (busy >= 0) close(busy);
        QCOMPARE(Prompts.Boxes.size(), size_t{1});
        QCOMPARE(Prompts.Boxes[0].Text, box);
        QCOMPARE(Prompts.Boxes[0].Caption, QStringLiteral("Error"));
        QCOMPARE(Prompts.Boxes[0].Kind, BoxKind::Error);
        QCOMPARE(window.Log()->count(), 0);
        QVERIFY(window.Control(ControlId::OpenComm)->isEnabled());
        QVERIFY(window.Control(ControlId::ProductList)->isEnabled());
        QVERIFY(!window.Control(ControlId::CloseComm)->isEnabled());
        QVERIFY(!window.Control(ControlId::ConnectAntenna)->isEnabled());
    }

    // The monitor thread cannot be started, as when the system is out of
    // threads: the box, the port released again, the closed-port buttons
    // and no success line.
    void MonitorThatCannotStartLeavesThePortClosed() {
        FarEnd com6;
        QVERIFY(com6.LinkAs(Ports.Path(), 6));
        CPellorDlg window(&Prompts);
        window.show();
        int attempts = 0;
        // Throws the error that std::thread itself raises when no thread can be had. The return
        // type has to be spelled out, as the body returns nothing to deduce it from. The counter
        // shows that one click makes one attempt.
        window.Engine().SetMonitorStarter([&attempts](std::function<void()>) -> std::thread {
            ++attempts;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        auto* ports = qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
        ports->setCurrentIndex(ports->findText("COM6"));
        Click(window, ControlId::OpenComm);

        QCOMPARE(attempts, 1);
        QCOMPARE(Prompts.Boxes.size(), size_t{1});
        QCOMPARE(Prompts.Boxes[0].Text, QStringLiteral("Creating Comm Port listening thread failure!"));
        QCOMPARE(Prompts.Boxes[0].Caption, QStringLiteral("Error"));
        QCOMPARE(Prompts.Boxes[0].Kind, BoxKind::Error);
        QCOMPARE(window.Log()->count(), 0);
        QVERIFY(!window.Engine().PortOpen());
        // PortOpen is the engine's own word; taking the lock through a second descriptor proves
        // the release from outside. It is closed again, or the second Open Comm below would find
        // the port in use.
        const int other = open(com6.Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(other >= 0);
        QVERIFY(flock(other, LOCK_EX | LOCK_NB) == 0);  // released
        close(other);
        for (ControlId item : {ControlId::ProductList, ControlId::OpenComm})
            QVERIFY(window.Control(item)->isEnabled());
        for (ControlId item :
             {ControlId::CloseComm, ControlId::ConnectAntenna, ControlId::GetFirmwareVersion,
              ControlId::OpenFirmwareFile, ControlId::StartDownloading, ControlId::StopDownloading})
            QVERIFY(!window.Control(item)->isEnabled());

        // With threads to be had again, Open Comm works.
        window.Engine().SetMonitorStarter({});
        Click(window, ControlId::OpenComm);
        // Compares just the start of the line, since the settings after it depend on the product
        // selected.
        QVERIFY(LogLines(window).last().startsWith("COM6 Opened succeed"));
        Click(window, ControlId::CloseComm);
    }
    void OpenAndCloseCommLogAndSwitchControls() {
        FarEnd com4;
        QVERIFY(com4.LinkAs(Ports.Path(), 4));
        CPellorDlg window(&Prompts);
        window.show();
        auto* ports = qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
        auto* products = qobject_cast<QComboBox*>(window.Control(ControlId::ProductList));
        ports->setCurrentIndex(ports->findText("COM4"));
        // Row 2 is the product opened at 19200 baud, which the log line below must show.
        products->setCurrentIndex(2);

        Click(window, ControlId::OpenComm);
        QVERIFY(Prompts.Boxes.empty());
        QCOMPARE(LogLines(window),
                 QStringList{"COM4 Opened succeed, Baud rate:19200, Data bit:8, Stop bit:1, odd-even:NONE"});
        // The line is in the log at once, but the view selects it in a later pass of the event
        // loop, hence the wait of up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(window.Log()->currentRow(), 0, 20000);
        QCOMPARE(window.Log()->LineColour(0), QColor(0, 0, 255));
        // An open port alone unlocks nothing for firmware: those buttons stay off, and Close Comm
        // and Connect Antenna are the two that come on. The product is locked while its settings
        // are in use.
        for (ControlId item :
             {ControlId::ProductList, ControlId::OpenComm, ControlId::GetFirmwareVersion,
              ControlId::OpenFirmwareFile, ControlId::StartDownloading, ControlId::StopDownloading})
            QVERIFY(!window.Control(item)->isEnabled());
        QVERIFY(window.Control(ControlId::CloseComm)->isEnabled());
        QVERIFY(window.Control(ControlId::ConnectAntenna)->isEnabled());

        // While it is held, nobody else gets the port.
        const int other = open(com4.Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(other >= 0);
        // LOCK_NB makes flock fail at once instead of waiting for the window to let go, which
        // would hang the test.
        QVERIFY(flock(other, LOCK_EX | LOCK_NB) != 0);

        Click(window, ControlId::CloseComm);
        QCOMPARE(LogLines(window).last(), QStringLiteral("Closing the serial port successfully!"));
        QTRY_COMPARE_WITH_TIMEOUT(window.Log()->currentRow(), 1, 20000);
        QVERIFY(window.Control(ControlId::ProductList)->isEnabled());
        QVERIFY(window.Control(ControlId::OpenComm)->isEnabled());
        QVERIFY(!window.Control(ControlId::CloseComm)->isEnabled());
        QVERIFY(!window.Control(ControlId::ConnectAntenna)->isEnabled());
        // The descriptor refused above now gets the lock, so Close Comm has released the port. It
        // must be closed next, or the reopening below would fail as in use.
        QVERIFY(flock(other, LOCK_EX | LOCK_NB) == 0);
        close(other);

        // The next Open Comm takes the product then chosen.
        products->setCurrentIndex(1);
        // Row 1 was chosen while the port was closed. The 115200 in the new line shows that the
        // product is read at each opening and not kept from the first.
        Click(window, ControlId::OpenComm);
        QVERIFY(LogLines(window).last().startsWith("COM4 Opened succeed, Baud rate:115200,"));
        Click(window, ControlId::CloseComm);
    }

    // A device that opens but is no serial line: its settings cannot be
    // made, which the port reports in its own box from inside Open, on the
    // window thread. The window neither hangs nor stops answering.
    void PortThatIsNoSerialLineReportsAndStaysUsable() {
        // /dev/null opens like a port but is no terminal, so calls for line settings fail on it.
        // The link name makes it port 5 in the list and in the error text.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), QString::fromStdString(Ports.Path() + "/COM5")));
        CPellorDlg window(&Prompts);
        window.show();
        auto* ports = qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
        ports->setCurrentIndex(ports->findText("COM5"));
        QVERIFY(ports->currentIndex() >= 0);
        Click(window, ControlId::OpenComm);
        // These reports are collected in PortErrors, apart from the window's own boxes in Boxes.
        QVERIFY(!Prompts.PortErrors.isEmpty());
        QVERIFY(Prompts.PortErrors[0].contains("Port: 5"));
        // Lets the event loop run for a while with the port in this state, so that a hang or late
        // trouble would show before Close Comm is clicked.
        QTest::qWait(200);
        Click(window, ControlId::CloseComm);
        QCOMPARE(LogLines(window).last(), QStringLiteral("Closing the serial port successfully!"));
        Prompts.DismissPortErrors();
        Click(window, ControlId::Exit);
        QVERIFY(!window.isVisible());
        // The folder outlives this test, so the link is taken out by hand to keep COM5 from the
        // lists of later windows.
        QFile::remove(QString::fromStdString(Ports.Path() + "/COM5"));
    }

    void ProgressRangeTakesTheWholeMaximumAndNeverSpins() {
        CPellorDlg window(&Prompts);
        window.SetProgressRange(499);
        QCOMPARE(window.Progress()->minimum(), 0);
        QCOMPARE(window.Progress()->maximum(), 499);
        window.SetProgressPos(499);
        QCOMPARE(window.Progress()->value(), 499);
        // 70000 lies above 65535, so a range cut to 16 bits would show as 4464 here.
        window.SetProgressRange(70000);
        QCOMPARE(window.Progress()->maximum(), 70000);
        QCOMPARE(window.Progress()->value(), 499);  // the position stays
        window.SetProgressRange(300);
        QCOMPARE(window.Progress()->value(), 300);  // and is kept inside the range
        // 16777216 is 2 to the 24th; with 256 bytes to a block that makes 2 to the 32nd bytes, or
        // 4 GiB. The number still fits the int of QProgressBar.
        window.SetProgressRange(16777216);          // the blocks of a 4 GiB image
        QCOMPARE(window.Progress()->maximum(), 16777216);
        // A range of 0 to 0 shows an empty bar, not a busy one.
        window.SetProgressRange(0);
        window.SetProgressPos(5);
        // QProgressBar turns into a busy indicator when minimum and maximum are both 0, so the
        // maximum must end up above the minimum. The position 5 set after the empty range must
        // still read 0.
        QVERIFY(window.Progress()->maximum() > window.Progress()->minimum());
        QCOMPARE(window.Progress()->value(), 0);
    }

    // A burst of lines and positions, as a download makes between two passes
    // of the event loop: every line is kept with its colour at once, and the
    // view then shows the newest line selected and in sight and the bar at
    // the last position.
    void BurstOfLinesEndsOnTheNewestLineAndLastPosition() {
        CPellorDlg window(&Prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SetProgressRange(400);
        for (int line = 0; line < 300; ++line) {
            window.LogLine("line " + std::to_string(line), line % 2 ? LogRed : LogBlue);
            window.SetProgressPos(line + 1);
        }
        // Read without running the event loop in between, so this fails if lines are merely queued
        // for later.
        QCOMPARE(window.Log()->count(), 300);
        QCOMPARE(window.Log()->LineColour(299), QColor(255, 0, 0));
        QCOMPARE(window.Log()->LineColour(298), QColor(0, 0, 255));
        QTRY_COMPARE_WITH_TIMEOUT(window.Log()->currentRow(), 299, 20000);
        // Selecting the row and scrolling to it are separate effects, so the line's rectangle is
        // checked against the visible part of the list as well.
        QTRY_VERIFY_WITH_TIMEOUT(window.Log()->viewport()->rect().contains(window.Log()->LineRect(299)),
                                 20000);
        QCOMPARE(window.Progress()->maximum(), 400);
        QCOMPARE(window.Progress()->value(), 300);

        // The technician's own pick stands until the next line comes.
        window.Log()->setCurrentRow(3);
        // Gives a view update still pending from the burst time to run; the picked row must
        // survive it.
        QTest::qWait(50);
        QCOMPARE(window.Log()->currentRow(), 3);
        window.LogLine("one more", LogBlue);
        // Rows count from 0, so the 301st line is row 300.
        QTRY_COMPARE_WITH_TIMEOUT(window.Log()->currentRow(), 300, 20000);
    }

    // The log and the bar keep the same margin on the right as on the left.
    void LogAndBarHaveEvenMargins() {
        CPellorDlg window(&Prompts);
        for (ControlId item : {ControlId::LogList, ControlId::ProgressBar}) {
            const QRect place = window.Control(item)->geometry();
            QVERIFY(place.left() > 0);
            // QRect::right() is left plus width minus 1, hence the 1 taken off the window width.
            // With a window of 400 and a control of 380 at 10, right is 389 and 400 - 1 - 389
            // gives 10, the same as the left margin.
            QCOMPARE(window.width() - 1 - place.right(), place.left());
        }
    }

    // Exit, Enter on the focused Exit button right after start, and Escape.
    void ExitEndsTheWindow_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit clicked") << "click";
        QTest::newRow("Enter at start") << "enter";
        QTest::newRow("Escape") << "escape";
    }
    void ExitEndsTheWindow() {
        QFETCH(QString, how);
        CPellorDlg window(&Prompts);
        window.show();
        // The keys go to the application's focus widget, which is null until the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (how == "click")
            Click(window, ControlId::Exit);
        else
            QTest::keyClick(QApplication::focusWidget(), how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        // result() returns an int while Rejected is an enum value, and QCOMPARE wants the same
        // type on both sides.
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QCOMPARE(window.Log()->count(), 0);
        QVERIFY(Prompts.Questions.empty());  // nothing runs: no question
    }

    // No button is the window's default: Enter in a list ends nothing.
    void EnterInAListKeepsTheWindow() {
        CPellorDlg window(&Prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.Control(ControlId::ProductList)->setFocus();
        // A key the list does not use passes on to the dialog, and QDialog answers Enter by
        // pressing its default button. Making a button the default, Exit above all, would break
        // this.
        QTest::keyClick(window.Control(ControlId::ProductList), Qt::Key_Return);
        QVERIFY(window.isVisible());
    }
};

// Supplies main with a QApplication and runs the slots. The .moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PellorDlgTest)
#include "pellor_dlg_test.moc"
