// Whole downloads through the offscreen window against pellor-antenna with
// its faults switched on, one at a time and all at once: every download must
// end with the image byte for byte at the antenna and with exactly the log
// lines the faults call for. Then a line that hangs up in the middle of a
// download and comes back on a new terminal under the same name.
#include <sys/resource.h>

#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

constexpr int AntennaPort = 9;
const QString Product = QStringLiteral("K25 MainBoard");
// Each lost reply costs a 2 s resend, so a case may take a while on a
// loaded machine; the wait ends as soon as the download does.
constexpr int DownloadWaitMs = 240000;

const QString CrcError = QStringLiteral("CRC check error!");
const QString NoResponse = QStringLiteral("Antenna system without response...!");
const QString Completed = QStringLiteral("Firmware downloading completion,system is being upgraded...");
const QString LinkLost = QStringLiteral(
    "The connection to the antenna was lost! Check the cable, then press Close Comm and Open Comm.");

// The log's red lines, in order.
QStringList RedLines(const CPellorDlg& window) {
    QStringList lines;
    for (int row = 0; row < window.Log()->count(); ++row) {
        if (window.Log()->LineColour(row) == QColor(255, 0, 0)) lines << window.Log()->LineText(row);
    }
    return lines;
}

std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto time = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

// How often the antenna has said mark so far; it says one line per frame,
// what it did with it and which fault it injected.
int CountInLog(VirtualAntenna& antenna, const QString& mark) {
    return static_cast<int>(antenna.Log().count(mark));
}

}  // namespace

class FaultMatrixTest : public QObject {
    Q_OBJECT

private:
    TestPrompts Prompts;
    TempFolder Files;

    void Connect(CPellorDlg& window) {
        OpenAndConnect(window, QStringLiteral("COM%1").arg(AntennaPort), Product, DownloadWaitMs);
    }

    // Opens the file, starts the download and waits for the antenna's E reply
    // and for the image it wrote; by then the antenna has said all it will
    // about the download.
    void Download(CPellorDlg& window, const QString& path, VirtualAntenna& antenna) {
        const int completed = CountLogged(window, Completed);
        OpenAndStartDownload(window, Prompts, path);
        QTRY_COMPARE_WITH_TIMEOUT(CountLogged(window, Completed), completed + 1, DownloadWaitMs);
        const qsizetype size = QFileInfo(path).size();
        QVERIFY(LogLines(window).contains(QStringLiteral("Have been downloaded: %1 Bytes").arg(size)));
        QTRY_VERIFY_WITH_TIMEOUT(
            antenna.Log().contains(QStringLiteral("image of %1 bytes complete").arg(size)), WaitMs);
        QCOMPARE(ReadAll(antenna.ImagePath()), ReadAll(path));
    }

private slots:
    void init() { StartAfresh(Prompts); }

    void EachFaultEndsWithTheWholeImage_data() {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("size");
        // What the antenna says when it injects the fault; empty where it
        // says nothing (noise and split replies show only on the wire).
        QTest::addColumn<QString>("mark");
        // The red line the fault calls for, and how many: -1 for one per
        // injected fault. Without a red line the log must be all blue.
        QTest::addColumn<QString>("redLine");
        QTest::addColumn<int>("redCount");

        // Frame 1 is CONNECT and frame 2 ANNOUNCE_LENGTH; the blocks follow.
        QTest::newRow("dropped replies")
            << QStringList{"--drop-every", "7"} << 3000 << "(reply dropped)" << QString() << 0;
        QTest::newRow("F replies") << QStringList{"--fail-every", "3"} << 5000 << "-> F (injected)"
                                   << CrcError << -1;
        QTest::newRow("corrupted reply checksums")
            << QStringList{"--corrupt-every", "8"} << 4000 << "(CRC corrupted)" << QString() << 0;
        QTest::newRow("noise before every reply")
            << QStringList{"--noise", "200"} << 64 * 1024 << QString() << QString() << 0;
        QTest::newRow("replies in pieces")
            << QStringList{"--split", "7"} << 20000 << QString() << QString() << 0;
        // A '#' just before a reply starts a false one: the host must find
        // the real reply's marker all the same, or its resends would meet
        // the same fate forever. Reply 102 is D 100, one of those.
        QTest::newRow("a stray '#'") << QStringList{"--stray-hash-every", "102"} << 30000
                                     << "(stray '#' before)" << QString() << 0;
        // CONNECT goes out at 0, 2, 4, 6 and 8 s; the fourth resend says so
        // in red and the sixth frame is answered.
        QTest::newRow("silence for the first frames")
            << QStringList{"--silent-first", "5"} << 1000 << "ignored (silent)" << NoResponse << 1;
    }
    void EachFaultEndsWithTheWholeImage() {
        QFETCH(QStringList, switches);
        QFETCH(int, size);
        QFETCH(QString, mark);
        QFETCH(QString, redLine);
        QFETCH(int, redCount);
        VirtualAntenna antenna(AntennaPort, switches);
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K25hostfrimwareV3.0.bin", size);
        CPellorDlg window(&Prompts);
        window.show();

        Connect(window);
        Download(window, path, antenna);

        const int injected = mark.isEmpty() ? 0 : CountInLog(antenna, mark);
        if (!mark.isEmpty()) QVERIFY2(injected > 0, qPrintable(antenna.Log()));
        const QStringList red = RedLines(window);
        QCOMPARE(red.size(), redCount < 0 ? injected : redCount);
        for (const QString& line : red) QCOMPARE(line, redLine);
        QVERIFY(Prompts.PortErrors.isEmpty());
    }

    void AllFaultsAtASteadyRateThroughA300KbImage() {
        // Rates with few common multiples, so the faults also meet each other.
        VirtualAntenna antenna(AntennaPort, {"--silent-first", "5", "--drop-every", "211", "--fail-every",
                                             "17", "--corrupt-every", "227", "--noise", "16", "--split", "3",
                                             "--stray-hash-every", "101"});
        QVERIFY(antenna.Started());
        const QString path = WriteFirmware(Files, "K25hostfrimwareV3.1.bin", 300 * 1024);
        CPellorDlg window(&Prompts);
        window.show();

        Connect(window);
        Download(window, path, antenna);

        for (const QString mark : {"ignored (silent)", "(reply dropped)", "-> F (injected)",
                                   "(CRC corrupted)", "(stray '#' before)"})
            QVERIFY2(CountInLog(antenna, mark) > 0, qPrintable(mark));
        const QStringList red = RedLines(window);
        QCOMPARE(red.count(CrcError), CountInLog(antenna, "-> F (injected)"));
        QCOMPARE(red.count(NoResponse), 1);
        QCOMPARE(red.size(), red.count(CrcError) + 1);
        QVERIFY(Prompts.PortErrors.isEmpty());
    }

    void HangUpMidDownloadThenBackUnderTheSameName() {
        // Frame 40 is block 38: the antenna hangs up and exits.
        VirtualAntenna gone(AntennaPort, {"--hang-up-after", "40"});
        QVERIFY(gone.Started());
        const QString link = gone.LinkPath();
        const QString first = WriteFirmware(Files, "K25hostfrimwareV3.2.bin", 64 * 1024);
        CPellorDlg window(&Prompts);
        window.show();
        Connect(window);
        OpenAndStartDownload(window, Prompts, first);

        QTRY_COMPARE_WITH_TIMEOUT(Prompts.PortErrors.size(), 1, WaitMs);
        QVERIFY(Prompts.PortErrors[0].contains("Port: 9"));
        QTRY_VERIFY_WITH_TIMEOUT(!gone.Running(), WaitMs);
        Prompts.DismissPortErrors();
        // The download is stopped and the log says so, in one red line.
        QCOMPARE(RedLines(window), QStringList{LinkLost});
        QVERIFY(!window.Control(ControlId::StopDownloading)->isEnabled());

        // The dead line must cost next to nothing and say nothing more. A
        // spinning thread would burn the whole interval.
        const auto cpuBefore = ProcessCpuTime();
        QTest::qWait(4000);
        const auto cpuUsed = ProcessCpuTime() - cpuBefore;
        QVERIFY2(cpuUsed < std::chrono::seconds(1), qPrintable(QString::number(cpuUsed.count()) + " us"));
        QCOMPARE(Prompts.PortErrors.size(), 1);
        QCOMPARE(RedLines(window), QStringList{LinkLost});

        // The antenna comes back on a new terminal, linked under the same
        // name in the same ports folder.
        VirtualAntenna back(AntennaPort, gone);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink() && QFileInfo(link).exists(), WaitMs);

        // Close Comm and Open Comm, as the red line says.
        Click(window, ControlId::CloseComm);
        Connect(window);
        const QString second = WriteFirmware(Files, "K25hostfrimwareV3.3.bin", 40000);
        Download(window, second, back);
        QCOMPARE(Prompts.PortErrors.size(), 1);
    }
};

QTEST_MAIN(FaultMatrixTest)
#include "fault_matrix_test.moc"
