// What the window tests share: prompts the test answers itself, the virtual
// antenna linked into a ports folder, and reading the window's log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <functional>

#include "color_list_box.h"
#include "pellor_dlg.h"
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
    void ShowPortError(QWidget*, const QString& message, std::function<void()> dismissed) override {
        PortErrors.push_back(message);
        PendingErrors.push_back(std::move(dismissed));
    }
    std::optional<std::string> ChooseFile(QWidget*, const QString& filter, const QString& folder) override {
        Filters.push_back(filter);
        Folders.push_back(folder);
        if (Files.empty())
            return std::nullopt;
        const QString file = Files.front();
        Files.pop_front();
        if (file.isEmpty())
            return std::nullopt;
        return file.toStdString();
    }
    void DismissPortErrors() {
        for (auto& dismissed : PendingErrors)
            dismissed();
        PendingErrors.clear();
    }

    std::vector<Box> Boxes;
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
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("pellor"), QStringLiteral("pellor"))
        .clear();
}

inline QStringList LogLines(const CPellorDlg& window) {
    QStringList lines;
    for (int row = 0; row < window.Log()->count(); ++row)
        lines << window.Log()->item(row)->text();
    return lines;
}

inline bool Logged(const CPellorDlg& window, const QString& line) { return LogLines(window).contains(line); }

inline int CountLogged(const CPellorDlg& window, const QString& line) { return LogLines(window).count(line); }

inline QPushButton* Button(const CPellorDlg& window, ControlId item) {
    return qobject_cast<QPushButton*>(window.Control(item));
}

inline void Click(const CPellorDlg& window, ControlId item) {
    QPushButton* button = Button(window, item);
    QVERIFY2(button->isEnabled(), qPrintable(button->text() + QStringLiteral(" is disabled")));
    QTest::mouseClick(button, Qt::LeftButton);
}

// A pseudo-terminal whose device is linked as COM<n> into a folder.
class LinkedTerminal {
public:
    LinkedTerminal(const QString& folder, int number) {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0)
            return;
        Link = QDir(folder).filePath(QStringLiteral("COM%1").arg(number));
        Device = QString::fromLocal8Bit(ptsname(Master));
        QFile::link(Device, Link);
    }
    ~LinkedTerminal() {
        Unplug();
        QFile::remove(Link);
    }
    bool Ok() const { return Master >= 0 && QFileInfo(Link).isSymLink(); }
    // The device goes away; its link stays behind, dangling.
    void Unplug() {
        if (Master >= 0)
            close(Master);
        Master = -1;
    }

    int Master = -1;
    QString Link;
    QString Device;  // the terminal's device (/dev/pts/N)
};

// pellor-antenna linked as COM<n> into its own ports folder, which the
// process environment names as PELLOR_PORTS_DIR. Started with posix_spawn,
// not fork, so the thread sanitizer build can run it too; its frame lines go
// to antenna.log in the folder.
class VirtualAntenna {
public:
    explicit VirtualAntenna(int number, QStringList extra = {}) : Number(number) {
        qputenv("PELLOR_PORTS_DIR", Folder.path().toLocal8Bit());
        ImagePath = Folder.filePath(QStringLiteral("received.bin"));
        const QStringList arguments = QStringList{QStringLiteral(PELLOR_ANTENNA), QStringLiteral("--ports-dir"),
                                                  Folder.path(), QStringLiteral("--com"), QString::number(number),
                                                  QStringLiteral("--image"), ImagePath} +
                                      extra;
        std::vector<QByteArray> words;
        for (const QString& argument : arguments)
            words.push_back(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const QByteArray log = Folder.filePath(QStringLiteral("antenna.log")).toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            Child = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~VirtualAntenna() {
        if (Running()) {
            kill(Child, SIGTERM);
            QDeadlineTimer deadline(WaitMs);
            while (Running() && !deadline.hasExpired())
                QTest::qWait(20);
            if (Running())
                kill(Child, SIGKILL);
        }
        if (!Reaped)
            waitpid(Child, nullptr, 0);
    }
    // Whether the link is in place for the window's scan.
    bool WaitUntilLinked() {
        const QString link = QDir(Folder.path()).filePath(QStringLiteral("COM%1").arg(Number));
        QDeadlineTimer deadline(WaitMs);
        while (Running() && !deadline.hasExpired()) {
            if (QFileInfo(link).isSymLink())
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    bool Running() {
        if (Child <= 0 || Reaped)
            return false;
        if (waitpid(Child, nullptr, WNOHANG) == Child)
            Reaped = true;
        return !Reaped;
    }
    QString PortName() const { return QStringLiteral("COM%1").arg(Number); }

    QTemporaryDir Folder;
    QString ImagePath;
    pid_t Child = -1;
    bool Reaped = false;
    int Number;
};

// A firmware file of pseudo-random bytes.
inline QString WriteFirmware(const QString& folder, const QString& name, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(static_cast<quint32>(size) * 2654435761u);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace pellor::test
