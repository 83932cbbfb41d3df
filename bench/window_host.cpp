#include "window_host.h"

#include <QAbstractButton>
#include <QComboBox>
#include <cstdio>

#include "color_list_box.h"
#include "pellor_dlg.h"

namespace pellor::bench {
namespace {

constexpr int ProductRow = 1;  // K25 MainBoard, 115200 baud

}  // namespace

WindowHost::WindowHost() : Window(std::make_unique<CPellorDlg>(static_cast<UserPrompts*>(this))) {
    Window->show();
    QObject::connect(Window->Log()->model(), &QAbstractItemModel::rowsInserted, Window.get(),
                     [this](const QModelIndex&, int first, int last) { NoteRows(first, last); });
}

WindowHost::~WindowHost() = default;

bool WindowHost::OpenPort(int32_t portNumber) {
    auto* ports = qobject_cast<QComboBox*>(Window->Control(ControlId::PortList));
    const int row = ports->findText(QStringLiteral("COM%1").arg(portNumber));
    if (row < 0) return false;
    ports->setCurrentIndex(row);
    qobject_cast<QComboBox*>(Window->Control(ControlId::ProductList))->setCurrentIndex(ProductRow);
    Click(static_cast<int>(ControlId::OpenComm));
    return Window->Control(ControlId::CloseComm)->isEnabled();
}

void WindowHost::ConnectAntenna() { Click(static_cast<int>(ControlId::ConnectAntenna)); }

void WindowHost::StartDownload(const std::string& path) {
    ChosenFile = path;
    Click(static_cast<int>(ControlId::OpenFirmwareFile));
    Click(static_cast<int>(ControlId::StartDownloading));
}

void WindowHost::Shutdown() { Window.reset(); }

int WindowHost::LineCount() const { return Window ? Window->Log()->count() : 0; }

int WindowHost::RedLineCount() const { return RedLines; }

void WindowHost::Click(int item) {
    if (auto* button = qobject_cast<QAbstractButton*>(Window->Control(static_cast<ControlId>(item))))
        button->click();
}

void WindowHost::NoteRows(int first, int last) {
    if (WatchedText.size() != static_cast<qsizetype>(Watched.size())) {
        WatchedText.clear();
        for (const std::string& line : Watched) WatchedText << QString::fromStdString(line);
    }
    for (int row = first; row <= last; ++row) {
        if (Window->Log()->LineColour(row) == QColor(Qt::red)) ++RedLines;
        const QString text = Window->Log()->LineText(row);
        for (qsizetype i = 0; i < WatchedText.size(); ++i) {
            if (text == WatchedText[i]) NoteWatched(static_cast<size_t>(i));
        }
    }
}

void WindowHost::ShowBox(QWidget*, const QString&, const QString&, BoxKind, const QString&) {}

void WindowHost::ShowPortError(QWidget*, const QString& message, std::function<void()> dismissed) {
    std::fprintf(stderr, "port error: %s\n", qPrintable(message));
    dismissed();
}

std::optional<std::string> WindowHost::ChooseFile(QWidget*, const QString&, const QString&) {
    return ChosenFile;
}

}  // namespace pellor::bench
