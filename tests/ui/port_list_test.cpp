// The port list as people meet it: ports plugged in and pulled out while the
// window runs, what the window remembers from the last run, and why a port
// would not open, in the box below "Unable to open serial port!".
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <QComboBox>

#include "stand_in_process.h"
#include "text_table.h"
#include "window_test_support.h"

using namespace pellor;
using namespace pellor::test;

namespace {

QComboBox* PortList(const CPellorDlg& window) {
    return qobject_cast<QComboBox*>(window.Control(ControlId::PortList));
}

QStringList Entries(const CPellorDlg& window) {
    QStringList names;
    for (int row = 0; row < PortList(window)->count(); ++row) names << PortList(window)->itemText(row);
    return names;
}

void Choose(const CPellorDlg& window, const QString& name) {
    const int row = PortList(window)->findText(name);
    QVERIFY2(row >= 0, qPrintable(name + QStringLiteral(" is not listed")));
    PortList(window)->setCurrentIndex(row);
}

// Counts the opens of a device, to show nobody but its owner touched it.
class OpenCounter {
public:
    explicit OpenCounter(const QString& device) {
        Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Watch >= 0) inotify_add_watch(Watch, QFile::encodeName(device).constData(), IN_OPEN);
    }
    ~OpenCounter() {
        if (Watch >= 0) close(Watch);
    }
    int Opens() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = read(Watch, buffer, sizeof buffer);
            if (length <= 0) return Count;
            Count += static_cast<int>(length / static_cast<ssize_t>(sizeof(inotify_event)));
        }
    }

private:
    int Watch = -1;
    int Count = 0;
};

}  // namespace

class PortListTest : public QObject {
    Q_OBJECT

private slots:
    void init() { StartAfresh(Prompts); }

    // Links come and go while a port is open: the list follows in COM<n>
    // order, the chosen entry stays chosen, and the open port is neither
    // opened again nor dropped, and still answers.
    void HotPlugFollowsTheFolderAndLeavesTheOpenPortAlone() {
        VirtualAntenna antenna(4);
        QVERIFY(antenna.WaitUntilLinked());
        const QString folder = antenna.FolderPath();
        auto com10 = std::make_unique<LinkedTerminal>(folder, 10);
        LinkedTerminal com2(folder, 2);
        CPellorDlg window(&Prompts);
        window.show();
        QCOMPARE(Entries(window), (QStringList{"COM10", "COM2", "COM4"}));

        Choose(window, "COM4");
        Click(window, ControlId::OpenComm);
        QVERIFY(window.Control(ControlId::CloseComm)->isEnabled());
        OpenCounter opens(QFileInfo(QDir(antenna.FolderPath()).filePath("COM4")).symLinkTarget());
        Choose(window, "COM2");

        LinkedTerminal com3(folder, 3);
        QTRY_COMPARE_WITH_TIMEOUT(Entries(window), (QStringList{"COM10", "COM2", "COM3", "COM4"}), WaitMs);
        QCOMPARE(PortList(window)->currentText(), QStringLiteral("COM2"));
        com10.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Entries(window), (QStringList{"COM2", "COM3", "COM4"}), WaitMs);
        QCOMPARE(PortList(window)->currentText(), QStringLiteral("COM2"));
        // The open port's link goes too; the port stays listed while it is open.
        QVERIFY(QFile::remove(QDir(antenna.FolderPath()).filePath("COM4")));
        LinkedTerminal com12(folder, 12);
        QTRY_COMPARE_WITH_TIMEOUT(Entries(window), (QStringList{"COM12", "COM2", "COM3", "COM4"}), WaitMs);

        QCOMPARE(opens.Opens(), 0);
        QVERIFY(Prompts.PortErrors.isEmpty());
        Click(window, ControlId::ConnectAntenna);
        QTRY_VERIFY_WITH_TIMEOUT(Logged(window, "Antenna is connected succeed!"), WaitMs);

        // Once closed, a port whose link is gone leaves the list.
        Click(window, ControlId::CloseComm);
        QCOMPARE(Entries(window), (QStringList{"COM12", "COM2", "COM3"}));
        QCOMPARE(PortList(window)->currentText(), QStringLiteral("COM2"));
    }

    // The chosen entry gone: the first entry is chosen, as at start; an
    // empty list that gains a port chooses it.
    void ChosenPortGoneFallsBackToTheFirst() {
        QTemporaryDir folder;
        qputenv("PELLOR_PORTS_DIR", folder.path().toLocal8Bit());
        LinkedTerminal com5(folder.path(), 5);
        auto com8 = std::make_unique<LinkedTerminal>(folder.path(), 8);
        CPellorDlg window(&Prompts);
        Choose(window, "COM8");
        com8.reset();
        QTRY_COMPARE_WITH_TIMEOUT(Entries(window), QStringList{"COM5"}, WaitMs);
        QCOMPARE(PortList(window)->currentIndex(), 0);
    }

    void EmptyListChoosesThePortThatAppears() {
        QTemporaryDir folder;
        qputenv("PELLOR_PORTS_DIR", folder.path().toLocal8Bit());
        CPellorDlg window(&Prompts);
        QCOMPARE(PortList(window)->currentIndex(), -1);
        LinkedTerminal com6(folder.path(), 6);
        QTRY_COMPARE_WITH_TIMEOUT(Entries(window), QStringList{"COM6"}, WaitMs);
        QCOMPARE(PortList(window)->currentIndex(), 0);
    }

    // The next run starts with the product and port that last opened and
    // the file chooser in the folder the last file came from; with the port
    // gone, the first entry stands.
    void RemembersProductPortAndFileFolder() {
        VirtualAntenna antenna(7);
        QVERIFY(antenna.WaitUntilLinked());
        LinkedTerminal com2(antenna.FolderPath(), 2);
        QTemporaryDir firmware;
        const QString chosen = firmware.filePath("not-a-firmware-file.bin");
        {
            CPellorDlg window(&Prompts);
            QCOMPARE(PortList(window)->currentText(), QStringLiteral("COM2"));
            qobject_cast<QComboBox*>(window.Control(ControlId::ProductList))->setCurrentIndex(3);
            Choose(window, "COM7");
            Click(window, ControlId::OpenComm);
            Click(window, ControlId::ConnectAntenna);
            QTRY_VERIFY_WITH_TIMEOUT(window.Control(ControlId::OpenFirmwareFile)->isEnabled(), WaitMs);
            Prompts.Files.push_back(chosen);
            Click(window, ControlId::OpenFirmwareFile);
            QCOMPARE(Prompts.Folders.value(0), QString());  // nothing remembered yet: the current folder
            Click(window, ControlId::Exit);
        }
        {
            CPellorDlg window(&Prompts);
            QCOMPARE(qobject_cast<QComboBox*>(window.Control(ControlId::ProductList))->currentText(),
                     QStringLiteral("R35"));
            QCOMPARE(PortList(window)->currentText(), QStringLiteral("COM7"));
            Click(window, ControlId::OpenComm);
            Click(window, ControlId::ConnectAntenna);
            QTRY_VERIFY_WITH_TIMEOUT(window.Control(ControlId::OpenFirmwareFile)->isEnabled(), WaitMs);
            Click(window, ControlId::OpenFirmwareFile);  // cancelled: no file queued
            QCOMPARE(Prompts.Folders.value(1), firmware.path());
            Click(window, ControlId::Exit);
        }
        QVERIFY(QFile::remove(QDir(antenna.FolderPath()).filePath("COM7")));
        CPellorDlg window(&Prompts);
        QCOMPARE(PortList(window)->currentText(), QStringLiteral("COM2"));
    }

    // Each reason a port will not open, made real, with its cause and remedy
    // below the box's own text. Opening as root succeeds where a user's open
    // would fail, so those cases open as nobody.
    void OpenFailureShowsCauseAndRemedy_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("detail");  // lines of the informative text, %1 the device
        QTest::newRow("device gone") << "gone"
                                     << QStringList{"The device no longer exists: %1.",
                                                    "Plug the adapter in again, or choose another port."};
        QTest::newRow("not in the device's group")
            << "denied"
            << QStringList{"Permission denied: %1 belongs to the group dialout, and your user is not in it.",
                           "Add your user to the group, then log out and in again:",
                           "    sudo usermod -aG dialout $USER"};
        QTest::newRow("held by a terminal program")
            << "busy"
            << QStringList{"The port is busy: minicom (process %2) holds it.",
                           "Close that program, or choose another port."};
        QTest::newRow("held by another user's program")
            << "busy elsewhere"
            << QStringList{"The port is busy: another program holds it.",
                           "Close that program, or choose another port."};
        QTest::newRow("ttyACM device while ModemManager runs")
            << "modem manager"
            << QStringList{"Permission denied: only root may open %1.",
                           "Run Pellor as a user who may open it, or have the administrator give the device "
                           "to the dialout group with a udev rule.",
                           "",
                           "ModemManager is running and may be probing %1, as it does with every new ttyACM "
                           "device.",
                           "To have it leave the device alone, add this udev rule (for example in "
                           "/etc/udev/rules.d/99-pellor.rules) and plug the device in again:",
                           "    ATTRS{idVendor}==\"xxxx\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
                           "Replace xxxx with the adapter's vendor id, as lsusb shows it."};
    }
    void OpenFailureShowsCauseAndRemedy() {
        QFETCH(QString, failure);
        QFETCH(QStringList, detail);
        if (failure != "gone" && !CanDropPrivileges()) QSKIP("needs root to set up another user's device");
        QTemporaryDir folder;
        QVERIFY(chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);  // nobody must reach it
        qputenv("PELLOR_PORTS_DIR", folder.path().toLocal8Bit());
        LinkedTerminal com9(folder.path(), 9);
        QVERIFY(com9.Ok());
        const QByteArray device = QFile::encodeName(com9.Device);
        QString shown = com9.Device;
        std::optional<StandInProcess> other;
        std::optional<StandInProcess> modemManager;
        if (failure == "denied") {
            const group* dialout = getgrnam("dialout");
            QVERIFY(dialout != nullptr);
            QVERIFY(chown(device.constData(), 0, dialout->gr_gid) == 0 &&
                    chmod(device.constData(), 0660) == 0);
        } else if (failure.startsWith("busy")) {
            QVERIFY(chmod(device.constData(), 0666) == 0);
            // A terminal program of the same user shows in /proc; root's does not.
            other.emplace("minicom", device.toStdString(), failure == "busy");
            QVERIFY(other->Ready());
        } else if (failure == "modem manager") {
            // Only the name counts: a file no user may open stands in for the device.
            shown = QDir(folder.path()).filePath("ttyACM0");
            QFile file(shown);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(chmod(QFile::encodeName(shown).constData(), 0) == 0);
            QVERIFY(QFile::remove(com9.Link) && QFile::link(shown, com9.Link));
            modemManager.emplace("ModemManager");
            QVERIFY(modemManager->Ready());
        }

        CPellorDlg window(&Prompts);
        window.show();
        Choose(window, "COM9");
        if (failure == "gone") com9.Unplug();
        {
            UnprivilegedScope nobody;
            Click(window, ControlId::OpenComm);
        }
        QCOMPARE(Prompts.Boxes.size(), size_t{1});
        QCOMPARE(Prompts.Boxes[0].Text, QStringLiteral("Unable to open serial port!"));
        QCOMPARE(Prompts.Boxes[0].Caption, QStringLiteral("Error"));
        QCOMPARE(Prompts.Boxes[0].Kind, BoxKind::Error);
        const QString expected = detail.join('\n')
                                     .replace("%1", shown)
                                     .replace("%2", other ? QString::number(other->Pid()) : QString());
        QCOMPARE(Prompts.Boxes[0].Detail, expected);
        QCOMPARE(window.Log()->count(), 0);
        QVERIFY(window.Control(ControlId::OpenComm)->isEnabled());
    }

    void CauseFollowsTheLanguage() {
        SetLanguageInForce(Language::Chinese);
        QTemporaryDir folder;
        qputenv("PELLOR_PORTS_DIR", folder.path().toLocal8Bit());
        LinkedTerminal com9(folder.path(), 9);
        CPellorDlg window(&Prompts);
        Choose(window, "COM9");
        com9.Unplug();
        Click(window, ControlId::OpenComm);
        QCOMPARE(Prompts.Boxes.size(), size_t{1});
        QCOMPARE(Prompts.Boxes[0].Detail,
                 QStringLiteral("设备已不存在：%1。\n请重新插入适配器，或选择其他串口。").arg(com9.Device));
    }

private:
    TestPrompts Prompts;
};

QTEST_MAIN(PortListTest)
#include "port_list_test.moc"
