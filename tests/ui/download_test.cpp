// Whole runs of the window against pellor-antenna, or an antenna the test
// plays itself, on a pseudo-terminal, driven by clicking the buttons:
// downloads, Stop downloading and back, files that cannot be used, quitting
// mid-download, replies at awkward moments, a line that hangs up, a silent
// antenna and the resend timer.
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <QProgressBar>

#include "journal.h"
#include "text_ids.h"
#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

constexpr int AntennaPort = 9;
// A download ends with a five-second upgrade animation; a whole MiB
// unpaced takes a minute under ThreadSanitizer. Waits end when the line
// comes: this only bounds a hang.
constexpr int DownloadWaitMs = 240000;

const QString LinkLost = QStringLiteral(
    "The connection to the antenna was lost! Check the cable, then press Close Comm and Open Comm.");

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
    void init() { StartAfresh(Prompts); }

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

    // Every download in the station journal, the window looking just as it did.
    void DownloadsAreRecordedWithNothingToSee() {
        const QByteArray state = QByteArray::fromStdString(Files.Path() + "/recorded-state");
        qputenv("XDG_STATE_HOME", state);
        VirtualAntenna antenna(AntennaPort);
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K15hostfrimwareV4.bin", 1000);
        {
            CPellorDlg window(&Prompts);
            window.show();
            Connect(window, "K15");
            Click(window, ControlId::GetFirmwareVersion);
            QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Current Firmware version:655.36"), WaitMs);
            StartDownload(window, path);
            QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), DownloadWaitMs);
            QCOMPARE(Prompts.Boxes.size(), size_t{1});  // the power warning alone
            Click(window, ControlId::CloseComm);
        }
        records::Journal journal;
        QVERIFY(journal.Open(state.toStdString() + "/pellor/journal.sqlite3", {.ReadOnly = true}));
        std::vector<records::AttemptRecord> attempts;
        QVERIFY(journal.Latest(10, attempts));
        QCOMPARE(attempts.size(), size_t{1});
        const records::AttemptRecord& attempt = attempts[0];
        QCOMPARE(attempt.Result, records::AttemptResult::Succeeded);
        QCOMPARE(attempt.Product, "K15");
        QCOMPARE(attempt.Port, QStringLiteral("COM%1").arg(AntennaPort).toStdString());
        QCOMPARE(attempt.ImageName, "K15hostfrimwareV4.bin");
        QCOMPARE(attempt.ImageSize, uint64_t{1000});
        QCOMPARE(attempt.ImageSha256.size(), size_t{64});
        QCOMPARE(attempt.VersionBefore, std::optional<uint32_t>(65536));
        QCOMPARE(attempt.BytesAcknowledged, uint64_t{1000});
        QVERIFY(attempt.LineEfficiency.has_value());
        qunsetenv("XDG_STATE_HOME");
    }

    // A journal that cannot be kept: a box says why, and no frame of the download goes out.
    void ADownloadThatCannotBeRecordedDoesNotStart() {
        const std::string blocked = Files.Write("not-a-folder", {1});
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(blocked + "/state"));
        VirtualAntenna antenna(AntennaPort);
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K15hostfrimwareV5.bin", 1000);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        StartDownload(window, path);
        QCOMPARE(Prompts.Boxes.size(), size_t{1});
        QVERIFY(Prompts.Boxes[0].Text.startsWith(QString::fromStdString(Text(TextNotRecorded))));
        QCOMPARE(Prompts.Boxes[0].Kind, BoxKind::Error);
        QTest::qWait(300);
        QVERIFY(!Logged(window, "File length: 1000 Bytes"));
        QVERIFY(!window.Control(ControlId::StopDownloading)->isEnabled());
        QVERIFY(window.Control(ControlId::StartDownloading)->isEnabled());
        qunsetenv("XDG_STATE_HOME");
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
        // The view follows the last line within a display frame, not at once.
        QTRY_COMPARE_WITH_TIMEOUT(window.Log()->currentRow(), window.Log()->count() - 1, WaitMs);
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
            Prompts.QuitAnswers.push_back(true);  // quit anyway
            window.close();                       // the close box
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

        // The log says what happened and what to do; only Close Comm is left.
        QCOMPARE(LogLines(window).last(), LinkLost);
        QCOMPARE(CountLogged(window, LinkLost), 1);
        QCOMPARE(window.Log()->LineColour(window.Log()->count() - 1), QColor(255, 0, 0));
        QVERIFY(window.Control(ControlId::CloseComm)->isEnabled());
        for (ControlId item : {ControlId::OpenComm, ControlId::ConnectAntenna, ControlId::GetFirmwareVersion,
                               ControlId::OpenFirmwareFile, ControlId::CloseFirmwareFile,
                               ControlId::StartDownloading, ControlId::StopDownloading})
            QVERIFY(!window.Control(item)->isEnabled());
        QTest::qWait(2500);  // no resend, no more lines
        QCOMPARE(LogLines(window).last(), LinkLost);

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

    // A chosen file that cannot be used is said so in red, with why, and
    // the buttons stay as they were.
    void FileThatCannotBeUsedIsReportedAndChangesNoButton() {
        VirtualAntenna antenna(AntennaPort);
        QVERIFY(antenna.Started());
        const QString fifo = QString::fromStdString(Files.Path() + "/K15hostfrimwareV6.bin");
        QVERIFY(mkfifo(qPrintable(fifo), 0600) == 0);
        const QString gone = WriteFirmware(Files, "K15hostfrimwareV7.bin", 100);
        QVERIFY(QFile::remove(gone));
        const QString huge = QString::fromStdString(Files.Path() + "/K15hostfrimwareV8.bin");
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64{1} << 32));  // sparse
        file.close();
        const std::vector<std::pair<QString, QString>> rows = {
            {fifo, "Unable to open firmware file: " + fifo + ", reason: not a regular file"},
            {gone, "Unable to open firmware file: " + gone +
                       ", reason: " + QString::fromLocal8Bit(strerror(ENOENT))},
            {huge, "Firmware file too large to download (4 GiB or more): " + huge},
        };
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        const auto buttons = [&] {
            QList<bool> enabled;
            for (ControlId item :
                 {ControlId::OpenComm, ControlId::CloseComm, ControlId::ConnectAntenna,
                  ControlId::GetFirmwareVersion, ControlId::OpenFirmwareFile, ControlId::CloseFirmwareFile,
                  ControlId::StartDownloading, ControlId::StopDownloading})
                enabled << window.Control(item)->isEnabled();
            return enabled;
        };
        const QList<bool> before = buttons();
        for (const auto& [path, line] : rows) {
            Prompts.Files.push_back(path);
            Click(window, ControlId::OpenFirmwareFile);
            QCOMPARE(LogLines(window).last(), line);
            QCOMPARE(window.Log()->LineColour(window.Log()->count() - 1), QColor(255, 0, 0));
            QCOMPARE(buttons(), before);
        }
        QFile::remove(fifo);
        QFile::remove(huge);
        Click(window, ControlId::CloseComm);
    }

    // The bar counts every block of an image of more than 65535 of them.
    void ProgressBarSpansEveryBlockOfALargeImage() {
        VirtualAntenna antenna(AntennaPort);
        QVERIFY(antenna.Started());
        const QString path = QString::fromStdString(Files.Path() + "/K15hostfrimwareV9.bin");
        QFile image(path);
        QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(17 * 1024 * 1024));  // sparse
        image.close();
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        StartDownload(window, path);
        QCOMPARE(window.Progress()->maximum(), 69632);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Have been downloaded: 2560 Bytes"), WaitMs);
        Click(window, ControlId::StopDownloading);
        QCOMPARE(window.Progress()->maximum(), 69632);
        const int shown = window.Progress()->value();
        QVERIFY2(shown >= 10 && shown < 1000, qPrintable(QString::number(shown)));
        Click(window, ControlId::CloseComm);
    }

    // After Stop downloading, or the stop on a file that can no longer be
    // read, Connect Antenna connects at once and a new download runs.
    void ConnectAntennaAfterAStopConnects_data() {
        QTest::addColumn<bool>("fileCutShort");
        QTest::newRow("Stop downloading") << false;
        QTest::newRow("file cut short") << true;
    }
    void ConnectAntennaAfterAStopConnects() {
        QFETCH(bool, fileCutShort);
        VirtualAntenna antenna(AntennaPort, {"--baud", "115200"});
        QVERIFY(antenna.Started());
        const QString first = WriteFirmware(Files, "K25hostfrimwareV2.2.bin", 64 * 1024);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K25 MainBoard");
        StartDownload(window, first);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Have been downloaded: 512 Bytes"), WaitMs);
        if (fileCutShort) {
            QVERIFY(QFile::resize(first, 0));
            QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "The firmware file cannot be read, download stopped!"),
                                     WaitMs);
        } else {
            Click(window, ControlId::StopDownloading);
        }

        const int connected = CountLogged(window, "Antenna is connected succeed!");
        Click(window, ControlId::ConnectAntenna);
        QTRY_COMPARE_WITH_TIMEOUT(CountLogged(window, "Antenna is connected succeed!"), connected + 1,
                                  WaitMs);
        QVERIFY(window.Control(ControlId::OpenFirmwareFile)->isEnabled());
        const QString second = WriteFirmware(Files, "K25hostfrimwareV2.3.bin", 3000);
        StartDownload(window, second);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), DownloadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(antenna.ImagePath()), ReadAll(second), WaitMs);
        Click(window, ControlId::CloseComm);
    }

    // Every way out asks first while a download runs; "No" (the default)
    // keeps it going, "Yes" ends the window.
    void QuittingMidDownloadAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit clicked") << "click";
        QTest::newRow("Enter on Exit") << "enter";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }
    void QuittingMidDownloadAsksFirst() {
        QFETCH(QString, how);
        VirtualAntenna antenna(AntennaPort, {"--baud", "115200"});
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K25hostfrimwareV2.4.bin", 64 * 1024);
        CPellorDlg window(&Prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Connect(window, "K25 MainBoard");
        StartDownload(window, path);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Have been downloaded: 512 Bytes"), WaitMs);
        const auto quit = [&] {
            if (how == "click") {
                Click(window, ControlId::Exit);
            } else if (how == "enter") {
                window.Control(ControlId::Exit)->setFocus();
                QTest::keyClick(window.Control(ControlId::Exit), Qt::Key_Return);
            } else if (how == "escape") {
                QTest::keyClick(&window, Qt::Key_Escape);
            } else {
                window.close();
            }
        };

        quit();  // answered No
        QCOMPARE(Prompts.Questions.size(), size_t{1});
        QCOMPARE(Prompts.Questions[0].Text,
                 QStringLiteral("A firmware download is in progress. Quitting now may leave the unit without "
                                "working firmware. Quit anyway?"));
        QCOMPARE(Prompts.Questions[0].Caption, QStringLiteral("Warning"));
        QVERIFY(window.isVisible());
        const int sent = CountLogged(window, "Have been downloaded: ", true);
        QTRY_VERIFY_WITH_TIMEOUT(CountLogged(window, "Have been downloaded: ", true) > sent, WaitMs);

        Prompts.QuitAnswers.push_back(true);
        quit();
        QCOMPARE(Prompts.Questions.size(), size_t{2});
        QVERIFY(!window.isVisible());
    }

    // Exit in the middle of a download, answered Yes: the port is released
    // at once, and afterwards nothing goes out on the line and nothing is
    // logged, past a resend period and an upgrade animation's length.
    void ExitMidDownloadLeavesNothingBehind() {
        ScriptedAntenna antenna(AntennaPort);
        QVERIFY(antenna.Ok());
        // A slow antenna, so the download is still running at Exit.
        antenna.Answer = [&](const ScriptedAntenna::Frame& frame) {
            QTimer::singleShot(20, &antenna, [&antenna, frame] { antenna.AnswerAsAntenna(frame); });
        };
        const QString path = WriteFirmware(Files, "K15hostfrimwareV5.1.bin", 64 * 1024);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        StartDownload(window, path);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Have been downloaded: 2560 Bytes"), WaitMs);

        Prompts.QuitAnswers.push_back(true);
        Click(window, ControlId::Exit);
        QVERIFY(!window.isVisible());
        QCOMPARE(Prompts.Questions.size(), size_t{1});
        QVERIFY(PortFree(antenna.LinkPath()));
        const QStringList lines = LogLines(window);
        QTest::qWait(200);  // what went out before the port closed arrives
        const size_t frames = antenna.Frames.size();
        QTest::qWait(5500);
        QCOMPARE(antenna.Frames.size(), frames);
        QCOMPARE(LogLines(window), lines);
    }

    // An F reply resends at once and starts the resend period over: the
    // next resend comes a whole period after it, not at the old tick.
    void AnFReplyRestartsTheResendPeriod() {
        ScriptedAntenna antenna(AntennaPort);
        QVERIFY(antenna.Ok());
        qint64 failSentAt = -1;
        antenna.Answer = [&](const ScriptedAntenna::Frame& frame) {
            if (antenna.Frames.size() == 1) {
                QTimer::singleShot(500, &antenna, [&] {
                    failSentAt = antenna.NowMs();
                    antenna.Send(ReplyLetter::ChecksumFailed, ChecksumFailedArgument);
                });
            }
            (void)frame;
        };
        CPellorDlg window(&Prompts);
        window.show();
        Choose(window, ControlId::PortList, antenna.PortName());
        Click(window, ControlId::OpenComm);
        Click(window, ControlId::ConnectAntenna);
        QTRY_COMPARE_WITH_TIMEOUT(antenna.Frames.size(), size_t{4}, WaitMs);
        Click(window, ControlId::CloseComm);

        const auto& f = antenna.Frames;
        for (const auto& frame : f) QCOMPARE(frame.Code, CommandCode::Connect);
        QCOMPARE(CountLogged(window, "CRC check error!"), 1);
        // Frame 2 answers the F, before the first tick would have come.
        QVERIFY2(f[1].AtMs >= failSentAt && f[1].AtMs - f[0].AtMs < 1900,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(f[0].AtMs).arg(failSentAt).arg(f[1].AtMs)));
        // The ticks follow from it, a whole period apart.
        QVERIFY2(f[2].AtMs - f[1].AtMs >= 1900, qPrintable(QString::number(f[2].AtMs - f[1].AtMs)));
        QVERIFY2(f[3].AtMs - f[2].AtMs >= 1900, qPrintable(QString::number(f[3].AtMs - f[2].AtMs)));
    }

    // The antenna has confirmed the image and reprograms itself: late C, D
    // and F replies during the animation change nothing, and it ends in
    // success.
    void LateRepliesDuringTheUpgradeChangeNothing() {
        ScriptedAntenna antenna(AntennaPort);
        QVERIFY(antenna.Ok());
        antenna.Answer = [&](const ScriptedAntenna::Frame& frame) {
            antenna.AnswerAsAntenna(frame);
            if (frame.Code == CommandCode::EndOfImage) {
                QTimer::singleShot(300, &antenna, [&] {
                    antenna.Send(ReplyLetter::LengthAccepted, 0);
                    antenna.Send(ReplyLetter::BlockReceived, 0);
                    antenna.Send(ReplyLetter::ChecksumFailed, ChecksumFailedArgument);
                });
            }
        };
        const QString path = WriteFirmware(Files, "K15hostfrimwareV4.0.bin", 600);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        StartDownload(window, path);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), DownloadWaitMs);

        QCOMPARE(LogLines(window).last(), QStringLiteral("System upgrade success!!!"));
        for (int row = 0; row < window.Log()->count(); ++row)
            QVERIFY2(window.Log()->LineColour(row) == QColor(0, 0, 255),
                     qPrintable(window.Log()->LineText(row)));
        QCOMPARE(window.Progress()->value(), 499);
        QVERIFY(window.Control(ControlId::CloseComm)->isEnabled());
        QVERIFY(!window.Control(ControlId::StopDownloading)->isEnabled());
        QCOMPARE(antenna.Count(CommandCode::EndOfImage), 1);  // nothing resent
        QCOMPARE(antenna.Frames.back().Code, CommandCode::EndOfImage);
        Click(window, ControlId::CloseComm);
    }

    // Closing the port hands over what the monitor had already read; once
    // Close Comm has begun, such a reply changes nothing.
    void RepliesHandedOverWhileClosingChangeNothing_data() {
        QTest::addColumn<char>("letter");
        QTest::addColumn<int>("argument");
        QTest::newRow("S") << 'S' << 0;
        QTest::newRow("F") << 'F' << ChecksumFailedArgument;
    }
    void RepliesHandedOverWhileClosingChangeNothing() {
        QFETCH(char, letter);
        QFETCH(int, argument);
        ScriptedAntenna antenna(AntennaPort);
        QVERIFY(antenna.Ok());
        CPellorDlg window(&Prompts);
        window.show();
        Choose(window, ControlId::PortList, antenna.PortName());
        Click(window, ControlId::OpenComm);
        Click(window, ControlId::ConnectAntenna);
        QTRY_COMPARE_WITH_TIMEOUT(antenna.Frames.size(), size_t{1}, WaitMs);

        // Read by the monitor, which then waits for the window's loop, which
        // does not run again before Close Comm.
        antenna.Send(static_cast<ReplyLetter>(letter), argument);
        QVERIFY(antenna.WaitUntilReadByWindow());
        QThread::msleep(100);
        Button(window, ControlId::CloseComm)->click();

        QCOMPARE(LogLines(window).last(), QStringLiteral("Closing the serial port successfully!"));
        QVERIFY(window.Control(ControlId::OpenComm)->isEnabled());
        for (ControlId item : {ControlId::CloseComm, ControlId::ConnectAntenna, ControlId::GetFirmwareVersion,
                               ControlId::OpenFirmwareFile, ControlId::StartDownloading})
            QVERIFY(!window.Control(item)->isEnabled());
        QTest::qWait(200);
        QCOMPARE(LogLines(window).last(), QStringLiteral("Closing the serial port successfully!"));
        QVERIFY(!Logged(window, "Antenna is connected succeed!"));
        QVERIFY(!Logged(window, "CRC check error!"));
        QCOMPARE(antenna.Frames.size(), size_t{1});
    }

    // The antenna confirms the image and then hangs up while it reprograms
    // itself: the lost line is logged, and the animation ends in success.
    void HangUpDuringTheUpgradeStillEndsInSuccess() {
        VirtualAntenna antenna(AntennaPort, {"--once"});
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K15hostfrimwareV5.0.bin", 2000);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window, "K15");
        StartDownload(window, path);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "System upgrade success!!!"), DownloadWaitMs);
        QCOMPARE(Prompts.PortErrors.size(), 1);

        const QStringList lines = LogLines(window);
        QCOMPARE(lines.last(), QStringLiteral("System upgrade success!!!"));
        QCOMPARE(lines.count(LinkLost), 1);
        QVERIFY(lines.indexOf(LinkLost) >
                lines.indexOf("Firmware downloading completion,system is being upgraded..."));
        QVERIFY(!Logged(window, "The firmware file cannot be read, download stopped!"));
        QCOMPARE(window.Progress()->value(), 499);
        QVERIFY(window.Control(ControlId::CloseComm)->isEnabled());
        QVERIFY(!window.Control(ControlId::StopDownloading)->isEnabled());
        QVERIFY(!window.Control(ControlId::ConnectAntenna)->isEnabled());
        QCOMPARE(ReadAll(antenna.ImagePath()), ReadAll(path));
        Prompts.DismissPortErrors();
        Click(window, ControlId::CloseComm);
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
