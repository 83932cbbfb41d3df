#include "pellor_dlg.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>
#include <limits>

#include "about_dlg.h"
#include "color_list_box.h"
#include "control_states.h"
#include "port_names.h"
#include "products.h"
#include "text_ids.h"
#include "text_table.h"
#include "ui_main_dialog.h"

namespace pellor {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// What the port is, one fact a line: its device as the system names it (and
// where its link leads), the by-id link, and the adapter's maker, name, ids,
// serial number and driver.
QString PortTooltip(int32_t portNumber, const PortIdentity& identity) {
    QStringList lines{FromUtf8(DescribePort(portNumber))};
    if (!identity.ById.empty()) lines << FromUtf8(identity.ById);
    const std::string adapter = DescribeAdapter(identity);
    if (!adapter.empty()) lines << FromUtf8(adapter);
    return lines.join(QLatin1Char('\n'));
}

// A display frame at 60 Hz: the view is never more than this behind.
constexpr std::chrono::milliseconds FramePeriod(16);
// What a change waits at least before the view follows: long enough for the
// frame the reply's handler queued to be written and read, so painting does
// not take the core the monitor thread or the antenna needs (on two busy
// cores that made the turnaround several times longer); far inside the
// 24 ms a frame takes on the line at 115200 baud.
constexpr std::chrono::milliseconds SettlePeriod(3);

}  // namespace

CPellorDlg::CPellorDlg(UserPrompts* prompts, QWidget* parent)
    : QDialog(parent),
      Form(std::make_unique<Ui::MainDialog>()),
      Prompts(prompts ? *prompts : DefaultPrompts),
      Session(*this, Host, *this) {
    Form->setupUi(this);
    setFixedSize(size());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    Form->ProductList->view()->setTextElideMode(Qt::ElideNone);

    AddAboutEntry();
    setWindowIcon(QIcon(QStringLiteral(":/pellor/pellor_icon.png")));
    FillPortList();
    FillProductList();
    // Ports plugged in or pulled out while the window runs; the watcher's
    // thread only asks the window thread to look again.
    Watcher = std::make_unique<PortWatcher>([this] {
        QMetaObject::invokeMethod(
            this, [this] { RefreshPortList(); }, Qt::QueuedConnection);
    });
    Watcher->Start();
    ApplyControlRow(*this, rows::ClosedPort);
    EnableControl(ControlId::CloseFirmwareFile, false);
    LoadTexts();
    ConnectButtons();
    // The focus starts on Exit, the first control in tab order.
    Form->ExitButton->setFocus();
}

CPellorDlg::~CPellorDlg() {
    Watcher->Stop();
    Session.Shutdown();
}

void CPellorDlg::AddAboutEntry() {
    // The window manager's own menu is out of reach, so the entry goes into
    // the window's context menu, under the same rule: only where text 101
    // has a text (Chinese).
    const std::string text = Text(TextAboutEntry);
    if (text.empty()) return;
    auto* about = new QAction(FromUtf8(text), this);
    about->setObjectName(QStringLiteral("AboutEntry"));
    connect(about, &QAction::triggered, this, [this] {
        if (!PortBusy()) OnAbout();
    });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CPellorDlg::FillPortList() {
    // Nothing is chosen yet, so the remembered port is, or else the first.
    RefreshPortList();
}

std::vector<std::string> CPellorDlg::FindPorts() {
    // The open port is left alone: it is listed while it is open, whatever
    // its device or its link does meanwhile.
    const bool open = !OpenPortName.empty() && Session.PortOpen();
    const std::string openPath =
        open ? ResolvePortPath(PortNumberFromName(OpenPortName).value_or(0)).value_or("") : "";
    std::vector<std::string> names = ScanPorts([&](const std::string& path) {
        if (open && path == openPath) return PortProbe{true, {}};
        return PortProbes(path);
    });
    if (open && std::find(names.begin(), names.end(), OpenPortName) == names.end()) {
        names.push_back(OpenPortName);
        std::sort(names.begin(), names.end());
    }
    return names;
}

void CPellorDlg::RefreshPortList() {
    QComboBox* list = Form->PortList;
    const QString chosen = list->currentIndex() >= 0 ? list->currentText() : QString();
    const std::vector<std::string> names = FindPorts();
    const auto listed = [&names](const QString& text) {
        return std::find(names.begin(), names.end(), text.toStdString()) != names.end();
    };
    for (int row = list->count() - 1; row >= 0; --row)
        if (!listed(list->itemText(row))) list->removeItem(row);

    PortIdentities.clear();
    // The names come sorted by text (COM10 before COM2), as the list keeps them.
    for (const std::string& name : names) {
        const QString text = FromUtf8(name);
        int row = 0;
        while (row < list->count() && list->itemText(row) < text) ++row;
        if (row == list->count() || list->itemText(row) != text) list->insertItem(row, text);
        const std::optional<int32_t> number = PortNumberFromName(name);
        std::optional<PortIdentity> identity = number ? ReadPortIdentity(*number) : std::nullopt;
        if (!identity) continue;
        list->setItemData(row, PortTooltip(*number, *identity), Qt::ToolTipRole);
        PortIdentities[name] = std::move(*identity);
    }

    const int kept = chosen.isEmpty() ? -1 : list->findText(chosen);
    list->setCurrentIndex(kept >= 0 ? kept : PreferredPortRow());
}

int CPellorDlg::PreferredPortRow() const {
    const QComboBox* list = Form->PortList;
    if (const std::optional<std::string> key = Memory.PortKey()) {
        for (int row = 0; row < list->count(); ++row) {
            const auto identity = PortIdentities.find(list->itemText(row).toStdString());
            if (identity != PortIdentities.end() && IdentityKey(identity->second) == *key) return row;
        }
    }
    return list->count() > 0 ? 0 : -1;
}

void CPellorDlg::FillProductList() {
    for (const Product& product : Products)
        Form->ProductList->addItem(
            QString::fromUtf8(product.Name.data(), static_cast<int>(product.Name.size())));
    int row = 0;
    if (const std::optional<std::string> remembered = Memory.Product()) {
        const int found = Form->ProductList->findText(FromUtf8(*remembered));
        if (found >= 0) row = found;
    }
    Form->ProductList->setCurrentIndex(row);
    // The drop-down shows the whole names even where the closed list is too
    // narrow for them.
    Form->ProductList->view()->setMinimumWidth(Form->ProductList->view()->sizeHintForColumn(0) + 8);
}

void CPellorDlg::LoadTexts() {
    for (ControlId item : LabelledControls) {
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
            if (!PortBusy()) handler();
        });
    };
    wire(Form->OpenCommButton, [this] { OnOpenComm(); });
    wire(Form->CloseCommButton, [this] { OnCloseComm(); });
    wire(Form->GetFirmwareVersionButton, [this] { Session.GetFirmwareVersion(); });
    wire(Form->OpenFirmwareFileButton, [this] { Session.OpenFirmwareFile(); });
    wire(Form->StartDownloadingButton, [this] { Session.StartDownloading(); });
    wire(Form->AboutButton, [this] { OnAbout(); });
    wire(Form->ExitButton, [this] { OnExit(); });
    wire(Form->ConnectAntennaButton, [this] { Session.ConnectAntenna(); });
    wire(Form->StopDownloadingButton, [this] { Session.StopDownloading(); });
    wire(Form->CloseFirmwareFileButton, [this] { Session.CloseFirmwareFile(); });
}

void CPellorDlg::OnOpenComm() {
    const int row = Form->PortList->currentIndex();
    const std::string name = row < 0 ? std::string() : Form->PortList->itemText(row).toStdString();
    if (!Session.OpenComm(name)) return;

    OpenPortName = name;
    // Remembered only once it worked: the next run starts from a good choice.
    Memory.SetProduct(Form->ProductList->currentText().toStdString());
    const auto identity = PortIdentities.find(name);
    if (identity != PortIdentities.end()) Memory.SetPortKey(IdentityKey(identity->second));
}

void CPellorDlg::OnCloseComm() {
    Session.CloseComm();
    // The closed port is listed again only if its device is still there.
    OpenPortName.clear();
    RefreshPortList();
}

void CPellorDlg::OnExit() {
    if (!MayQuit()) return;
    Session.Exit();
    QDialog::reject();
}

bool CPellorDlg::MayQuit() {
    if (!Session.UpdateInProgress()) return true;
    return Prompts.AskToQuit(this, FromUtf8(Text(TextQuitMidUpdate)), FromUtf8(Text(TextWarning)));
}

void CPellorDlg::OnAbout() {
    CAboutDlg about(this);
    about.setWindowModality(Qt::WindowModal);
    about.exec();
}

void CPellorDlg::reject() {
    // The close box and Escape end the window as Exit does without its
    // clean-up (the destructor does that); not while a port call waits, and
    // during an update only when the technician says so.
    if (!PortBusy() && MayQuit()) QDialog::reject();
}

void CPellorDlg::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    Prompts.ShowPortError(this, FromUtf8(message), std::move(dismissed));
}

std::optional<std::string> CPellorDlg::ChooseFile(const std::string& qtFilter) {
    std::optional<std::string> path = Prompts.ChooseFile(this, FromUtf8(qtFilter), Memory.FileFolder());
    if (path) Memory.SetFileFolder(QFileInfo(QFile::decodeName(path->c_str())).absolutePath());
    return path;
}

void CPellorDlg::LogLine(const std::string& text, ColorRef colour) {
    Form->LogList->AddColorString(std::string_view(text), colour);
    LogMoved = true;
    ScheduleRefresh();
}

void CPellorDlg::EnableControl(ControlId item, bool enabled) {
    if (QWidget* control = Control(item)) control->setEnabled(enabled);
}

void CPellorDlg::ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
    Prompts.ShowBox(this, FromUtf8(text), FromUtf8(caption), kind, QString());
}

void CPellorDlg::ShowDetailedBox(const std::string& text, const std::string& detail,
                                 const std::string& caption, BoxKind kind) {
    Prompts.ShowBox(this, FromUtf8(text), FromUtf8(caption), kind, FromUtf8(detail));
}

void CPellorDlg::SetProgressRange(uint32_t maximum) {
    // The position stays, kept inside the range.
    ProgressMaximum = static_cast<int>(std::min<uint32_t>(maximum, std::numeric_limits<int>::max()));
    ShowProgress(ProgressPosition);
}

void CPellorDlg::SetProgressPos(int position) { ShowProgress(position); }

void CPellorDlg::ShowProgress(int position) {
    ProgressPosition = std::clamp(position, 0, ProgressMaximum);
    ProgressMoved = true;
    ScheduleRefresh();
}

void CPellorDlg::ScheduleRefresh() {
    if (RefreshTimer.isActive()) return;
    // A timer, not a queued call: a queued call runs once per pass of the
    // event loop, hundreds of times a second while replies arrive back to
    // back, and each run lays out and paints. The timer runs at the frame
    // rate whatever arrives in between.
    const auto since = std::chrono::steady_clock::now() - LastRefresh;
    const auto wait =
        std::max(SettlePeriod, std::chrono::ceil<std::chrono::milliseconds>(FramePeriod - since));
    RefreshTimer.start(static_cast<int>(wait.count()), Qt::PreciseTimer, this);
}

void CPellorDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == RefreshTimer.timerId())
        RefreshView();
    else
        QDialog::timerEvent(event);
}

void CPellorDlg::RefreshView() {
    RefreshTimer.stop();
    LastRefresh = std::chrono::steady_clock::now();
    if (LogMoved) {
        LogMoved = false;
        // Brings the lines kept since the last frame into the view as well.
        Form->LogList->setCurrentRow(Form->LogList->count() - 1);
        Form->LogList->scrollToBottom();
    }
    if (ProgressMoved) {
        ProgressMoved = false;
        // A range of 0 to 0 shows an empty bar, not Qt's busy animation.
        Form->ProgressBar->setRange(0, std::max(ProgressMaximum, 1));
        Form->ProgressBar->setValue(ProgressPosition);
    }
    // Painted here, in this frame, rather than whenever Qt's own paint
    // request (posted at low priority) comes round between replies.
    if (isVisible()) {
        QEvent paint(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(this, &paint);
    }
}

int CPellorDlg::ProductIndex() const { return Form->ProductList->currentIndex(); }

QWidget* CPellorDlg::Control(ControlId item) const {
    switch (item) {
        case ControlId::PortList:
            return Form->PortList;
        case ControlId::ProgressBar:
            return Form->ProgressBar;
        case ControlId::LogList:
            return Form->LogList;
        case ControlId::ProductList:
            return Form->ProductList;
        case ControlId::ProductLabel:
            return Form->ProductLabel;
        case ControlId::PortLabel:
            return Form->PortLabel;
        case ControlId::OpenComm:
            return Form->OpenCommButton;
        case ControlId::CloseComm:
            return Form->CloseCommButton;
        case ControlId::GetFirmwareVersion:
            return Form->GetFirmwareVersionButton;
        case ControlId::OpenFirmwareFile:
            return Form->OpenFirmwareFileButton;
        case ControlId::StartDownloading:
            return Form->StartDownloadingButton;
        case ControlId::About:
            return Form->AboutButton;
        case ControlId::Exit:
            return Form->ExitButton;
        case ControlId::ConnectAntenna:
            return Form->ConnectAntennaButton;
        case ControlId::StopDownloading:
            return Form->StopDownloadingButton;
        case ControlId::CloseFirmwareFile:
            return Form->CloseFirmwareFileButton;
    }
    return nullptr;
}

CColorListBox* CPellorDlg::Log() const { return Form->LogList; }

QProgressBar* CPellorDlg::Progress() {
    if (ProgressMoved) RefreshView();
    return Form->ProgressBar;
}

}  // namespace pellor
