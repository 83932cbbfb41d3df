#include "pellor_dlg.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>

#include "about_dlg.h"
#include "color_list_box.h"
#include "comm_events.h"
#include "port_names.h"
#include "products.h"
#include "text_ids.h"
#include "text_table.h"
#include "ui_main_dialog.h"

namespace pellor {

namespace {

// Line settings every product uses: no parity, 8 data bits, one stop bit,
// watching received characters and CTS, no timeouts.
constexpr char Parity = 'N';
constexpr uint8_t DataBits = 8;
constexpr uint8_t OneStopBit = 0;
constexpr uint32_t WatchedEvents = EvRxChar | EvCts;
constexpr uint32_t WriteBufferSize = 1024;

// The label and button texts, loaded from the table at start.
constexpr std::array<ControlId, 12> TextItems = {
    ControlId::ProductLabel, ControlId::PortLabel, ControlId::OpenComm, ControlId::CloseComm,
    ControlId::GetFirmwareVersion, ControlId::OpenFirmwareFile, ControlId::StartDownloading,
    ControlId::About, ControlId::Exit, ControlId::ConnectAntenna, ControlId::StopDownloading,
    ControlId::CloseFirmwareFile,
};

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

int TimerIndex(TimerId id) { return id == TimerId::Retry ? 0 : 1; }

}  // namespace

CPellorDlg::CPellorDlg(UserPrompts* prompts, QWidget* parent)
    : QDialog(parent),
      Form(std::make_unique<Ui::MainDialog>()),
      Prompts(prompts ? *prompts : DefaultPrompts),
      PortOwner([this](const ReplyHandoff& handoff) { OnPortReply(handoff); },
                [this](const std::string& message, std::function<void()> dismissed) {
                    ShowPortError(message, std::move(dismissed));
                }),
      Controller(*this, Port, Image),
      FileCommands(*this, Image, *this) {
    Form->setupUi(this);
    setFixedSize(size());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    Form->ProductList->view()->setTextElideMode(Qt::ElideNone);

    AddAboutEntry();
    setWindowIcon(QIcon(QStringLiteral(":/pellor/pellor_icon.png")));
    Controller.Initialize();
    ScanPorts();
    SetClosedPortControls();
    EnableControl(ControlId::CloseFirmwareFile, false);
    LoadTexts();
    ConnectButtons();
    // The focus starts on Exit, the first control in tab order.
    Form->ExitButton->setFocus();
}

CPellorDlg::~CPellorDlg() {
    // Detach first: a monitor thread blocked handing something to this
    // window returns at once, so closing the port cannot wait on a window
    // that no longer runs its event loop.
    PortOwner.Detach();
    Controller.SetPortReady(false);
    Port.Close();
    Image.Close();
}

void CPellorDlg::AddAboutEntry() {
    // The window manager's own menu is out of reach, so the entry goes into
    // the window's context menu, under the same rule: only where text 101
    // has a text (Chinese).
    const std::string text = Text(TextAboutEntry);
    if (text.empty())
        return;
    auto* about = new QAction(FromUtf8(text), this);
    about->setObjectName(QStringLiteral("AboutEntry"));
    connect(about, &QAction::triggered, this, [this] {
        if (!PortBusy())
            OnAbout();
    });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CPellorDlg::ScanPorts() {
    std::vector<std::string> names = pellor::ScanPorts();
    // The list keeps its entries sorted by text, so COM10 comes before COM2.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Form->PortList->addItem(FromUtf8(name));
        const std::optional<int32_t> number = PortNumberFromName(name);
        const std::optional<std::string> path = number ? ResolvePortPath(*number) : std::nullopt;
        if (path)
            Form->PortList->setItemData(Form->PortList->count() - 1, FromUtf8(*path), Qt::ToolTipRole);
    }
    Form->PortList->setCurrentIndex(Form->PortList->count() > 0 ? 0 : -1);

    for (std::string_view name : ProductNames)
        Form->ProductList->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    Form->ProductList->setCurrentIndex(0);
    // The drop-down shows the whole names even where the closed list is too
    // narrow for them.
    Form->ProductList->view()->setMinimumWidth(Form->ProductList->view()->sizeHintForColumn(0) + 8);
}

void CPellorDlg::LoadTexts() {
    for (ControlId item : TextItems) {
        const QString text = FromUtf8(Text(static_cast<int>(item)));
        QWidget* control = Control(item);
        if (auto* button = qobject_cast<QPushButton*>(control))
            button->setText(text);
        else if (auto* label = qobject_cast<QLabel*>(control))
            label->setText(text);
        // Screen readers and UI automation find a control by what it shows.
        control->setAccessibleName(text);
    }
    Form->ProductList->setAccessibleName(Form->ProductLabel->text());
    Form->PortList->setAccessibleName(Form->PortLabel->text());
}

void CPellorDlg::ConnectButtons() {
    // Each button has its one handler; none runs while the port is between
    // states (see PortBusy).
    const auto wire = [this](QPushButton* button, auto handler) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            if (!PortBusy())
                handler();
        });
    };
    wire(Form->OpenCommButton, [this] { OnOpenComm(); });
    wire(Form->CloseCommButton, [this] { OnCloseComm(); });
    wire(Form->GetFirmwareVersionButton, [this] { Controller.OnGetFirmwareVersion(); });
    wire(Form->OpenFirmwareFileButton, [this] { FileCommands.OnOpenFirmwareFile(); });
    wire(Form->StartDownloadingButton, [this] { Controller.OnStartDownloading(); });
    wire(Form->AboutButton, [this] { OnAbout(); });
    wire(Form->ExitButton, [this] { OnExit(); });
    wire(Form->ConnectAntennaButton, [this] { Controller.OnConnectAntenna(); });
    wire(Form->StopDownloadingButton, [this] { Controller.OnStopDownloading(); });
    wire(Form->CloseFirmwareFileButton, [this] { FileCommands.OnCloseFirmwareFile(); });
}

void CPellorDlg::SetClosedPortControls() {
    EnableControl(ControlId::OpenComm, true);
    for (ControlId item : {ControlId::CloseComm, ControlId::ConnectAntenna, ControlId::GetFirmwareVersion,
                           ControlId::OpenFirmwareFile, ControlId::StartDownloading, ControlId::StopDownloading})
        EnableControl(item, false);
}

void CPellorDlg::OnOpenComm() {
    const int row = Form->PortList->currentIndex();
    if (row < 0) {
        ShowBox(Text(TextOpenPortFirst), Text(TextError), BoxKind::Error);
        return;
    }
    const QString name = Form->PortList->itemText(row);
    const std::optional<int32_t> number = PortNumberFromName(name.toStdString());
    const int product = ProductIndex();
    const uint32_t baudRate = ProductBaudRate.at(product >= 0 && product < 4 ? product : 0);

    bool opened = false;
    if (number) {
        ++PortCallDepth;
        opened = Port.Open(&PortOwner, *number, baudRate, Parity, DataBits, OneStopBit, WatchedEvents,
                           WriteBufferSize, 0, 0, 0, 0, 0);
        --PortCallDepth;
    }
    if (!opened) {
        ShowBox(Text(TextPortOpenFailed), Text(TextError), BoxKind::Error);
        return;
    }
    if (!Port.BeginMonitor()) {
        ShowBox(Text(TextMonitorFailed), Text(TextError), BoxKind::Error);
        ClosePort();
        SetClosedPortControls();
        return;
    }
    Controller.PortOpened();
    LogLine(name.toStdString() + Text(TextPortOpenedHead) + std::to_string(baudRate) + Text(TextPortOpenedTail), LogBlue);
    for (ControlId item : {ControlId::ProductList, ControlId::OpenComm, ControlId::GetFirmwareVersion,
                           ControlId::OpenFirmwareFile, ControlId::StartDownloading, ControlId::StopDownloading})
        EnableControl(item, false);
    EnableControl(ControlId::CloseComm, true);
    EnableControl(ControlId::ConnectAntenna, true);
}

void CPellorDlg::OnCloseComm() {
    StopTimer(TimerId::Retry);
    EnableControl(ControlId::ProductList, true);
    SetClosedPortControls();
    // Logged before the port closes, and whether or not one is held.
    LogLine(Text(TextPortClosing), LogBlue);
    if (Port.IsOpen())
        ClosePort();
}

void CPellorDlg::ClosePort() {
    Controller.SetPortReady(false);
    ++PortCallDepth;
    Port.Close();
    --PortCallDepth;
}

void CPellorDlg::OnExit() {
    Image.Close();
    if (Port.IsOpen())
        ClosePort();
    QDialog::reject();
}

void CPellorDlg::OnAbout() {
    CAboutDlg about(this);
    about.setWindowModality(Qt::WindowModal);
    about.exec();
}

void CPellorDlg::reject() {
    // The close box and Escape end the window at once, as Exit does without
    // its clean-up (the destructor does that); not while a port call waits.
    if (!PortBusy())
        QDialog::reject();
}

void CPellorDlg::OnPortReply(const ReplyHandoff& handoff) { Controller.OnPortReply(handoff); }

void CPellorDlg::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    Prompts.ShowPortError(this, FromUtf8(message), std::move(dismissed));
}

std::optional<std::string> CPellorDlg::ChooseFile(const std::string& qtFilter) {
    return Prompts.ChooseFile(this, FromUtf8(qtFilter));
}

void CPellorDlg::LogLine(const std::string& text, ColorRef colour) {
    Form->LogList->AddColorString(FromUtf8(text), colour);
    LogMoved = true;
    ScheduleRefresh();
}

void CPellorDlg::EnableControl(ControlId item, bool enabled) {
    if (QWidget* control = Control(item))
        control->setEnabled(enabled);
}

void CPellorDlg::ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
    Prompts.ShowBox(this, FromUtf8(text), FromUtf8(caption), kind);
}

void CPellorDlg::SetProgressRange(uint32_t maximum) {
    // Only the low 16 bits count; the position stays, kept inside the range.
    ProgressMaximum = static_cast<int>(maximum & 0xFFFF);
    ShowProgress(ProgressPosition);
}

void CPellorDlg::SetProgressPos(int position) { ShowProgress(position); }

void CPellorDlg::ShowProgress(int position) {
    ProgressPosition = std::clamp(position, 0, ProgressMaximum);
    ProgressMoved = true;
    ScheduleRefresh();
}

void CPellorDlg::ScheduleRefresh() {
    if (RefreshPending)
        return;
    RefreshPending = true;
    // Dropped with the window if it goes first.
    QMetaObject::invokeMethod(this, [this] { RefreshView(); }, Qt::QueuedConnection);
}

void CPellorDlg::RefreshView() const {
    RefreshPending = false;
    if (LogMoved) {
        LogMoved = false;
        Form->LogList->setCurrentRow(Form->LogList->count() - 1);
        Form->LogList->scrollToBottom();
    }
    if (ProgressMoved) {
        ProgressMoved = false;
        // A range of 0 to 0 shows an empty bar, not Qt's busy animation.
        Form->ProgressBar->setRange(0, std::max(ProgressMaximum, 1));
        Form->ProgressBar->setValue(ProgressPosition);
    }
}

void CPellorDlg::StartTimer(TimerId id, std::chrono::milliseconds period) {
    Timers[TimerIndex(id)].start(static_cast<int>(period.count()), Qt::PreciseTimer, this);
}

void CPellorDlg::StopTimer(TimerId id) { Timers[TimerIndex(id)].stop(); }

int CPellorDlg::ProductIndex() const { return Form->ProductList->currentIndex(); }

void CPellorDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == Timers[0].timerId())
        Controller.OnTimer(TimerId::Retry);
    else if (event->timerId() == Timers[1].timerId())
        Controller.OnTimer(TimerId::Upgrade);
    else
        QDialog::timerEvent(event);
}

QWidget* CPellorDlg::Control(ControlId item) const {
    switch (item) {
        case ControlId::PortList: return Form->PortList;
        case ControlId::ProgressBar: return Form->ProgressBar;
        case ControlId::LogList: return Form->LogList;
        case ControlId::ProductList: return Form->ProductList;
        case ControlId::ProductLabel: return Form->ProductLabel;
        case ControlId::PortLabel: return Form->PortLabel;
        case ControlId::OpenComm: return Form->OpenCommButton;
        case ControlId::CloseComm: return Form->CloseCommButton;
        case ControlId::GetFirmwareVersion: return Form->GetFirmwareVersionButton;
        case ControlId::OpenFirmwareFile: return Form->OpenFirmwareFileButton;
        case ControlId::StartDownloading: return Form->StartDownloadingButton;
        case ControlId::About: return Form->AboutButton;
        case ControlId::Exit: return Form->ExitButton;
        case ControlId::ConnectAntenna: return Form->ConnectAntennaButton;
        case ControlId::StopDownloading: return Form->StopDownloadingButton;
        case ControlId::CloseFirmwareFile: return Form->CloseFirmwareFileButton;
    }
    return nullptr;
}

CColorListBox* CPellorDlg::Log() const { return Form->LogList; }

QProgressBar* CPellorDlg::Progress() const {
    if (ProgressMoved)
        RefreshView();
    return Form->ProgressBar;
}

}  // namespace pellor
