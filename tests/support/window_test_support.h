// What the window tests and the fault matrix share: prompts the test answers
// itself, the virtual antenna linked into a ports folder, and reading the
// window's log. The launcher, the folders and the pseudo-terminals beneath
// them are test_support.h's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "color_list_box.h"
#include "command_frame.h"
#include "pellor_dlg.h"
#include "reply_frame.h"
#include "test_support.h"
#include "text_table.h"
#include "user_prompts.h"

namespace pellor::test {

// Generous: the machine may be loaded, and a wait ends as soon as its
// condition holds.
constexpr int WaitMs = 20000;

struct Box {
    QString Text;
    QString Caption;
    BoxKind Kind;
    QString Detail;  // the informative text below Text
};

// Records every box and closes it at once; answers the file chooser from a
// queue (an empty entry cancels); keeps port errors until dismissed.
class TestPrompts : public UserPrompts {
public:
    void ShowBox(QWidget*, const QString& text, const QString& caption, BoxKind kind,
                 const QString& detail) override {
        Boxes.push_back({text, caption, kind, detail});
    }
    bool AskToQuit(QWidget*, const QString& text, const QString& caption) override {
        Questions.push_back({text, caption, BoxKind::Warning, QString()});
        if (QuitAnswers.empty()) return false;  // the default: No
        const bool answer = QuitAnswers.front();
        QuitAnswers.pop_front();
        return answer;
    }
    void ShowPortError(QWidget*, const QString& message, std::function<void()> dismissed) override {
        PortErrors.push_back(message);
        PendingErrors.push_back(std::move(dismissed));
    }
    std::optional<std::string> ChooseFile(QWidget*, const QString& filter, const QString& folder) override {
        Filters.push_back(filter);
        Folders.push_back(folder);
        if (Files.empty()) return std::nullopt;
        const QString file = Files.front();
        Files.pop_front();
        if (file.isEmpty()) return std::nullopt;
        return file.toStdString();
    }
    void DismissPortErrors() {
        for (auto& dismissed : PendingErrors) dismissed();
        PendingErrors.clear();
    }

    std::vector<Box> Boxes;
    std::vector<Box> Questions;
    std::deque<bool> QuitAnswers;  // true for Yes
    QStringList PortErrors;
    std::vector<std::function<void()>> PendingErrors;
    QStringList Filters;
    QStringList Folders;  // where each chooser opened
    std::deque<QString> Files;
};

// The window's memory lives in a folder of this test program's own, never
// in the user's configuration folder.
inline QString WindowMemoryFolder() {
    static QTemporaryDir folder;
    static const bool pointed = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        return true;
    }();
    (void)pointed;
    return folder.path();
}
inline const QString TestWindowMemory = WindowMemoryFolder();

// Each test starts as on a fresh machine, with nothing remembered.
inline void ForgetWindowMemory() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("pellor"),
              QStringLiteral("pellor"))
        .clear();
}

// Before each test: nothing remembered, no prompt answered yet, English.
inline void StartAfresh(TestPrompts& prompts) {
    ForgetWindowMemory();
    prompts = TestPrompts();
    SetLanguageInForce(Language::English);
}

inline QStringList LogLines(const CPellorDlg& window) {
    QStringList lines;
    for (int row = 0; row < window.Log()->count(); ++row) lines << window.Log()->LineText(row);
    return lines;
}

inline bool Logged(const CPellorDlg& window, const QString& line) { return LogLines(window).contains(line); }

// Lines equal to line, or starting with it.
inline int CountLogged(const CPellorDlg& window, const QString& line, bool asStart = false) {
    const QStringList lines = LogLines(window);
    if (!asStart) return static_cast<int>(lines.count(line));
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const QString& each) { return each.startsWith(line); }));
}

inline QPushButton* Button(const CPellorDlg& window, ControlId item) {
    return qobject_cast<QPushButton*>(window.Control(item));
}

inline void Click(const CPellorDlg& window, ControlId item) {
    QPushButton* button = Button(window, item);
    QVERIFY2(button->isEnabled(), qPrintable(button->text() + QStringLiteral(" is disabled")));
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void Choose(CPellorDlg& window, ControlId list, const QString& text) {
    auto* box = qobject_cast<QComboBox*>(window.Control(list));
    box->setCurrentIndex(box->findText(text));
}

// Opens the port for the product and connects to the antenna on it.
inline void OpenAndConnect(CPellorDlg& window, const QString& portName, const QString& product,
                           int waitMs = WaitMs) {
    Choose(window, ControlId::PortList, portName);
    Choose(window, ControlId::ProductList, product);
    Click(window, ControlId::OpenComm);
    QVERIFY2(LogLines(window).last().contains("Opened succeed"), qPrintable(LogLines(window).join('\n')));
    const int connected = CountLogged(window, "Antenna is connected succeed!");
    Click(window, ControlId::ConnectAntenna);
    QTRY_COMPARE_WITH_TIMEOUT(CountLogged(window, "Antenna is connected succeed!"), connected + 1, waitMs);
}

// A pseudo-terminal whose device is linked as COM<n> into a folder.
class LinkedTerminal {
public:
    LinkedTerminal(const QString& folder, int number)
        : Link(QDir(folder).filePath(QStringLiteral("COM%1").arg(number))),
          Device(QString::fromStdString(Line.Path())),
          Linked(Line.LinkAs(folder.toStdString(), number)) {}
    ~LinkedTerminal() { QFile::remove(Link); }
    bool Ok() const { return Linked; }
    // The device goes away; its link stays behind, dangling.
    void Unplug() { Line.HangUp(); }

    FarEnd Line;
    QString Link;
    QString Device;  // the terminal's device (/dev/pts/N)
    bool Linked;
};

// Opens the firmware file, answering the chooser with path, and starts the
// download.
inline void OpenAndStartDownload(CPellorDlg& window, TestPrompts& prompts, const QString& path) {
    prompts.Files.push_back(path);
    Click(window, ControlId::OpenFirmwareFile);
    QCOMPARE(LogLines(window).last(), "Firmware file: " + path + " opened successfully!");
    Click(window, ControlId::StartDownloading);
}

// pellor-antenna linked as COM<n> into a ports folder of its own, in which
// the window looks for its ports while the antenna lives, or into the folder
// of another. Its image and its line per frame (antenna.log) go to its own
// folder.
class VirtualAntenna {
public:
    explicit VirtualAntenna(int number, const QStringList& extra = {})
        : VirtualAntenna(number, nullptr, extra) {}
    // Linked under the same name into the folder where before was linked.
    VirtualAntenna(int number, const VirtualAntenna& before, const QStringList& extra = {})
        : VirtualAntenna(number, &before.Files, extra) {}

    bool Started() const { return Process.Started(); }
    bool Running() { return Process.Running(); }
    QString PortName() const { return QStringLiteral("COM%1").arg(Number); }
    // The COM<n> link the window opens.
    QString LinkPath() const { return QString::fromStdString(PortsPath + "/COM" + std::to_string(Number)); }
    QString ImagePath() const { return QString::fromStdString(Files.Path() + "/received.bin"); }
    // The ports folder it is linked into.
    QString FolderPath() const { return QString::fromStdString(PortsPath); }
    // Its terminal is made and linked once it has started.
    bool WaitUntilLinked() const { return Started() && QFileInfo(LinkPath()).isSymLink(); }
    // Everything it has printed after its terminal's path.
    QString Log() { return QString::fromStdString(Process.Output()); }

private:
    VirtualAntenna(int number, const TempFolder* ports, const QStringList& extra)
        : Number(number),
          PortsPath(ports ? ports->Path() : Files.Path()),
          Process(LinkSwitches(PortsPath, number, WithImage(extra)), Files.Path() + "/antenna.log") {
        if (!ports) PortsInUse.emplace(PortsPath);
    }

    std::vector<std::string> WithImage(const QStringList& extra) const {
        std::vector<std::string> switches = {"--image", ImagePath().toStdString()};
        for (const QString& word : extra) switches.push_back(word.toStdString());
        return switches;
    }

    TempFolder Files;
    int Number;
    std::string PortsPath;
    std::optional<PortsFolderInUse> PortsInUse;
    AntennaProcess Process;
};

// The antenna played by the test itself, on a pseudo-terminal linked as
// COM<n> into a ports folder of its own, in which the window looks for its
// ports while it lives: it keeps every frame the window sends, with when it
// came, and hands each to Answer, which may reply with Send or
// AnswerAsAntenna. Unlike pellor-antenna it can say anything at any moment.
class ScriptedAntenna : public QObject {
public:
    struct Frame {
        CommandCode Code;
        uint32_t Block;
        qint64 AtMs;  // since the antenna was made
    };

    explicit ScriptedAntenna(int number) : Number(number) {
        if (!Line.LinkAs(Folder.Path(), number)) return;
        Notifier = new QSocketNotifier(Line.Descriptor(), QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, [this] { ReadFrames(); });
        Clock.start();
    }
    bool Ok() const { return Notifier != nullptr; }
    QString PortName() const { return QStringLiteral("COM%1").arg(Number); }
    QString LinkPath() const { return QString::fromStdString(Line.Link()); }
    qint64 NowMs() const { return Clock.elapsed(); }

    void Send(ReplyLetter letter, int32_t argument, uint32_t version = 0) {
        const auto reply = MakeReplyFrame(static_cast<uint8_t>(letter), argument, version);
        Line.Send({reply.begin(), reply.end()});
    }
    // What a working antenna answers.
    void AnswerAsAntenna(const Frame& frame) {
        switch (frame.Code) {
            case CommandCode::Connect:
                return Send(ReplyLetter::Connected, 0);
            case CommandCode::QueryVersion:
                return Send(ReplyLetter::Version, 0, 0x10000);
            case CommandCode::AnnounceLength:
                return Send(ReplyLetter::LengthAccepted, 0);
            case CommandCode::DataBlock:
                return Send(ReplyLetter::BlockReceived, static_cast<int32_t>(frame.Block));
            case CommandCode::EndOfImage:
                return Send(ReplyLetter::ImageComplete, 0);
        }
    }
    // Waits, without running the event loop, until the window's port has
    // read everything sent to it.
    bool WaitUntilReadByWindow() const {
        QDeadlineTimer deadline(WaitMs);
        while (Line.UnreadByHost() > 0 && !deadline.hasExpired()) QThread::msleep(5);
        return Line.UnreadByHost() == 0;
    }
    int Count(CommandCode code) const {
        return static_cast<int>(
            std::count_if(Frames.begin(), Frames.end(), [code](const Frame& f) { return f.Code == code; }));
    }

    std::function<void(const Frame&)> Answer;
    std::vector<Frame> Frames;

private:
    void ReadFrames() {
        for (std::vector<uint8_t> bytes; !(bytes = Line.Receive(4096, std::chrono::milliseconds(0))).empty();)
            Pending.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        const QByteArray marker(reinterpret_cast<const char*>(CommandFrame::Start.data()),
                                static_cast<qsizetype>(CommandFrame::Start.size()));
        for (;;) {
            const qsizetype start = Pending.indexOf(marker);
            if (start < 0) {
                Pending = Pending.right(marker.size() - 1);
                return;
            }
            if (Pending.size() - start < static_cast<qsizetype>(CommandFrame::Size)) {
                Pending.remove(0, start);
                return;
            }
            const auto* bytes = reinterpret_cast<const uint8_t*>(Pending.constData() + start);
            const uint8_t* number = bytes + CommandFrame::BlockNumberOffset;
            const Frame frame{static_cast<CommandCode>(bytes[CommandFrame::CommandOffset]),
                              uint32_t{number[0]} | uint32_t{number[1]} << 8 | uint32_t{number[2]} << 16 |
                                  uint32_t{number[3]} << 24,
                              Clock.elapsed()};
            Pending.remove(0, start + static_cast<qsizetype>(CommandFrame::Size));
            Frames.push_back(frame);
            if (Answer) Answer(frame);
        }
    }

    TempFolder Folder;
    PortsFolderInUse PortsInUse{Folder.Path()};
    FarEnd Line;
    int Number;
    QSocketNotifier* Notifier = nullptr;
    QElapsedTimer Clock;
    QByteArray Pending;
};

// A firmware file of bytes that differ from block to block.
inline QString WriteFirmware(const TempFolder& folder, const QString& name, int size) {
    const auto bytes = PatternBytes(static_cast<size_t>(size), static_cast<uint32_t>(size) * 2654435761u);
    return QString::fromStdString(folder.Write(name.toStdString(), bytes));
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace pellor::test
