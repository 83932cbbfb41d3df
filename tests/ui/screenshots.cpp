// pellor-screenshots: makes the README's pictures of the main window in the
// middle of a download, in English and in Chinese, against pellor-antenna.
// Run by scripts/screenshots under Xvfb; not a test.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <cstdio>

#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

// Polls about every 20 ms through qWait, which keeps the event loop turning so the window can work
// meanwhile. The condition is tested before the deadline, so one that already holds succeeds
// without waiting.
bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(WaitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

// A disabled button gives false instead of a click, which ends the chain of steps in Shoot.
bool Press(CPellorDlg& window, ControlId item) {
    QPushButton* button = Button(window, item);
    if (!button->isEnabled()) return false;
    button->click();
    return true;
}

bool Shoot(Language language, const QString& outputPath, const TempFolder& firmwareFolder) {
    // Set before the window is built and before Text() looks up the log lines to wait for.
    SetLanguageInForce(language);
    // Paced like a real line at the product's speed, so the picture catches
    // the download half-way.
    VirtualAntenna antenna(7, {"--baud", "115200"});
    if (!antenna.Started()) return false;
    // 49152 bytes, so the picture at 20480 shows about 42 percent done. The second language
    // overwrites the same file with the same bytes, since the size seeds them.
    const QString firmware = WriteFirmware(firmwareFolder, "K25hostfrimwareV2.3.bin", 48 * 1024);
    // Declared before the window, which holds a pointer to it, so it is destroyed after the
    // window. The queued path answers the file chooser.
    TestPrompts prompts;
    prompts.Files.push_back(firmware);

    CPellorDlg window(&prompts);
    window.show();
    Choose(window, ControlId::PortList, antenna.PortName());
    qobject_cast<QComboBox*>(window.Control(ControlId::ProductList))->setCurrentIndex(1);

    const QString connected = QString::fromStdString(Text(1122));
    // Logged compares whole lines, so this must match the progress line exactly.
    const QString downloaded = QString::fromStdString(Text(1118) + "20480" + Text(1107));
    // Each step runs only if the one before succeeded: the firmware is opened only once the
    // connection has been logged.
    const bool driven =
        Press(window, ControlId::OpenComm) && Press(window, ControlId::ConnectAntenna) &&
        WaitFor([&] { return Logged(window, connected); }) && Press(window, ControlId::OpenFirmwareFile) &&
        Press(window, ControlId::StartDownloading) && WaitFor([&] { return Logged(window, downloaded); });
    if (!driven) {
        std::fprintf(stderr, "pellor-screenshots: the download did not get going\n");
        return false;
    }
    // Grabbed before the download is stopped. The result is kept so that the port is closed even
    // when saving fails.
    const bool saved = window.grab().save(outputPath);
    Press(window, ControlId::StopDownloading);
    Press(window, ControlId::CloseComm);
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "Usage: pellor-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir output(args[1]);
    TempFolder firmware;
    // The first failure ends the run with 1; a picture already saved stays, and its path has been
    // printed.
    for (const auto& [language, name] : {std::pair{Language::English, "main_window_en.png"},
                                         std::pair{Language::Chinese, "main_window_zh.png"}}) {
        const QString path = output.filePath(QString::fromLatin1(name));
        if (!Shoot(language, path, firmware)) {
            std::fprintf(stderr, "pellor-screenshots: could not make %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
