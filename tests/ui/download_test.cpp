// Whole runs of the window against pellor-antenna on a pseudo-terminal,
// driven by clicking the buttons: downloads, Stop downloading and back,
// closing the window mid-download, a line that hangs up, a silent antenna.
#include <sys/file.h>

#include <QProgressBar>

#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

constexpr int AntennaPort = 9;
// A download ends with a five-second upgrade animation.
constexpr int DownloadWaitMs = 60000;

// Calls back on every paint of a widget, before the widget paints.
class PaintProbe : public QObject {
public:
    PaintProbe(QWidget* widget, std::function<void()> painted)
        : QObject(widget), Painted(std::move(painted)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) Painted();
        return false;
    }

private:
    std::function<void()> Painted;
};

bool PortFree(const QString& link) {
    const int fd = open(qPrintable(link), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

}  // namespace

class DownloadTest : public QObject {
    Q_OBJECT

private:
    TestPrompts Prompts;
    TempFolder Files;

    // Opens the antenna's port for the product and connects to it.
    void Connect(CPellorDlg& window, const QString& product) {
        OpenAndConnect(window, QStringLiteral("COM%1").arg(AntennaPort), product);
    }

    void StartDownload(CPellorDlg& window, const QString& path) {
        OpenAndStartDownload(window, Prompts, path);
    }

private slots:
    void init() {
        ForgetWindowMemory();
        Prompts = TestPrompts();
        SetLanguageInForce(Language::English);
    }

    void WholeDownloadEndsInSuccess_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("filter");
        QTest::newRow("K15, a part block at the end")
            << "K15"
            << "K15hostfrimwareV1.2.bin" << 5000 << " firmware files(*.bin) (K15hostfrimwareV*.bin)";
        QTest::newRow("K25 display, whole blocks")
            << "K25 DisplayModel"
            << "K25dlyfrimware_3.bin" << 768 << " firmware files(*.bin) (K25dlyfrimware*.bin)";
    }
    void WholeDownloadEndsInSuccess() {
        QFETCH(QString, product);
        QFETCH(QString, fileName);
        QFETCH(int, size);
        QFETCH(QString, filter);
        VirtualAntenna antenna(AntennaPort);
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, fileName, size);
        CPellorDlg window(&Prompts);
        window.show();

        Connect(window, product);
        Click(window, ControlId::GetFirmwareVersion);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Current Firmware version:655.36"), WaitMs);

        StartDownload(window, path);
        QCOMPARE(Prompts.Filters, QStringList{filter});
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), DownloadWaitMs);

        QCOMPARE(Prompts.Boxes.size(), size_t{1});
        QCOMPARE(Prompts.Boxes[0].Text, "Don't turn off the power supply during the system upgrading!");
        QCOMPARE(Prompts.Boxes[0].Caption, "Warning");
        QCOMPARE(Prompts.Boxes[0].Kind, BoxKind::Warning);
        const QStringList lines = LogLines(window);
        QVERIFY(lines.contains(QStringLiteral("File length: %1 Bytes").arg(size)));
        QVERIFY(lines.contains(QStringLiteral("Have been downloaded: %1 Bytes").arg(size)));
        QCOMPARE(lines.last(), QStringLiteral("System upgrade success!!!"));
        for (int row = 0; row < window.Log()->count(); ++row)
            QCOMPARE(window.Log()->LineColour(row), QColor(0, 0, 255));
        QCOMPARE(window.Progress()->maximum(), 499);
        QCOMPARE(window.Progress()->value(), 499);
        QVERIFY(window.Control(ControlId::CloseComm)->isEnabled());
        QVERIFY(!window.Control(ControlId::StopDownloading)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(antenna.ImagePath()), ReadAll(path), WaitMs);
        Click(window, ControlId::CloseComm);
    }

    void StopThenCloseOpenAndConnectWorkAgain() {
        // Paced, so the download is still running when Stop is clicked.
        VirtualAntenna antenna(AntennaPort, {"--baud", "115200"});
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K25hostfrimwareV2.0.bin", 64 * 1024);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K25 MainBoard");
        StartDownload(window, path);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Have been downloaded: 512 Bytes"), WaitMs);

        Click(window, ControlId::StopDownloading);
        QCOMPARE(LogLines(window).last(), QStringLiteral("Stop download firmware file!"));
        const int lines = window.Log()->count();
        const int progress = window.Progress()->value();
        QTest::qWait(500);  // replies to the resent frame are dropped
        QCOMPARE(window.Log()->count(), lines);
        QCOMPARE(window.Progress()->value(), progress);

        Click(window, ControlId::CloseComm);
        QCOMPARE(LogLines(window).last(), QStringLiteral("Closing the serial port successfully!"));
        Connect(window, "K25 MainBoard");
        QVERIFY(window.Control(ControlId::OpenFirmwareFile)->isEnabled());
        Click(window, ControlId::CloseComm);
    }

    // Unpaced, replies come back to back; the log and the bar still follow
    // frame by frame while they do, not only once the download has ended.
    void ViewFollowsWhileRepliesArriveBackToBack() {
        VirtualAntenna antenna(AntennaPort);
        QVERIFY(antenna.Started());
        const int size = 1024 * 1024;
        const QString path = WriteFirmware(Files, "K25hostfrimwareV3.0.bin", size);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K25 MainBoard");
        auto* bar = qobject_cast<QProgressBar*>(window.Control(ControlId::ProgressBar));
        QSet<int> paintedRows;
        QSet<int> paintedPositions;
        new PaintProbe(window.Log()->viewport(), [&] {
            paintedRows << window.Log()->currentRow();
            paintedPositions << bar->value();
        });
        const int start = window.Log()->count();
        StartDownload(window, path);
        const QString last = QStringLiteral("Have been downloaded: %1 Bytes").arg(size);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, last), DownloadWaitMs);
        const int lastRow = LogLines(window).indexOf(last);

        int rowsMidway = 0;
        for (int row : paintedRows) rowsMidway += row > start && row < lastRow;
        int positionsMidway = 0;
        for (int position : paintedPositions) positionsMidway += position > 0 && position < bar->maximum();
        QVERIFY2(rowsMidway >= 3, qPrintable(QString::number(rowsMidway)));
        QVERIFY2(positionsMidway >= 3, qPrintable(QString::number(positionsMidway)));
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), DownloadWaitMs);
        QCOMPARE(window.Log()->currentRow(), window.Log()->count() - 1);
        Click(window, ControlId::CloseComm);
    }

    void ClosingTheWindowMidDownloadReleasesThePort() {
        VirtualAntenna antenna(AntennaPort, {"--baud", "115200"});
        QVERIFY(antenna.Started());
        const QString link = antenna.LinkPath();
        const QString path = WriteFirmware(Files, "K25hostfrimwareV2.1.bin", 64 * 1024);
        {
            CPellorDlg window(&Prompts);
            window.show();
            Connect(window, "K25 MainBoard");
            StartDownload(window, path);
            QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Have been downloaded: 1024 Bytes"), WaitMs);
            QVERIFY(!PortFree(link));
            window.close();  // the close box: ends the window at once
            QVERIFY(!window.isVisible());
        }
        QVERIFY(PortFree(link));

        // A new window gets the port and the antenna again.
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K25 MainBoard");
        QVERIFY(Prompts.Boxes.size() == 1);  // only the first download's warning
    }

    void HangUpGivesOneErrorBoxAndTheWindowStaysUsable() {
        // The second frame makes the antenna hang up and exit.
        VirtualAntenna antenna(AntennaPort, {"--hang-up-after", "2"});
        QVERIFY(antenna.Started());
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        Click(window, ControlId::GetFirmwareVersion);
        QTRY_COMPARE_WITH_TIMEOUT(Prompts.PortErrors.size(), 1, WaitMs);
        QVERIFY(Prompts.PortErrors[0].contains("Port: 9"));
        QTest::qWait(300);
        QCOMPARE(Prompts.PortErrors.size(), 1);  // said once

        // The box is still up; Close Comm does not wait for it.
        Click(window, ControlId::CloseComm);
        QCOMPARE(LogLines(window).last(), QStringLiteral("Closing the serial port successfully!"));
        QVERIFY(window.Control(ControlId::OpenComm)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!antenna.Running(), WaitMs);
        // The antenna took its link with it, and the list follows.
        auto* ports = qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
        QTRY_COMPARE_WITH_TIMEOUT(ports->findText(antenna.PortName()), -1, WaitMs);
        Click(window, ControlId::OpenComm);
        QCOMPARE(Prompts.Boxes.back().Text, QStringLiteral("Please open the serial port first!"));
        Prompts.DismissPortErrors();
        Click(window, ControlId::Exit);
        QVERIFY(!window.isVisible());
    }

    void SilentAntennaIsRetriedAndExitStillWorks() {
        VirtualAntenna antenna(AntennaPort, {"--silent-first", "1000"});
        QVERIFY(antenna.Started());
        const QString link = antenna.LinkPath();
        CPellorDlg window(&Prompts);
        window.show();
        Choose(window, ControlId::PortList, antenna.PortName());
        Click(window, ControlId::OpenComm);
        Click(window, ControlId::ConnectAntenna);
        // Resent every 2 s; the fourth resend also says so in red.
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Antenna system without response...!"), WaitMs);
        const int row = LogLines(window).indexOf("Antenna system without response...!");
        QCOMPARE(window.Log()->LineColour(row), QColor(255, 0, 0));
        QVERIFY(!Logged(window, "Antenna is connected succeed!"));

        Click(window, ControlId::Exit);
        QVERIFY(!window.isVisible());
        QVERIFY(PortFree(link));
    }
};

QTEST_MAIN(DownloadTest)
#include "download_test.moc"
