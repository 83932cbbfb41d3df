#include "pellor_dlg.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>

#include "about_dlg.h"
#include "accessible_name.h"
#include "color_list_box.h"
#include "products.h"
#include "text_ids.h"
#include "text_table.h"
#include "ui_main_dialog.h"

namespace pellor {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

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
      Behaviour(*this, *this, Host, Memory) {
    Form->setupUi(this);
    setFixedSize(size());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    Form->ProductList->view()->setTextElideMode(Qt::ElideNone);

    AddAboutEntry();
    setWindowIcon(QIcon(QStringLiteral(":/pellor/pellor_icon.png")));
    FillProductList();
    Records = std::make_unique<DownloadRecords>(Engine(), Memory, *this);
    Behaviour.Start();
    // Ports plugged in or pulled out while the window runs; the watcher's
    // thread only asks the window thread to look again.
    Watcher = std::make_unique<PortWatcher>([this] {
        QMetaObject::invokeMethod(
            this, [this] { Behaviour.OnPortsChanged(); }, Qt::QueuedConnection);
    });
    Watcher->Start();
    LoadTexts();
    ConnectButtons();
    // The focus starts on Exit, the first control in tab order.
    Form->ExitButton->setFocus();
}

CPellorDlg::~CPellorDlg() {
    Watcher->Stop();
    Behaviour.Session().Shutdown();
}

void CPellorDlg::AddAboutEntry() {
    // The window manager's own menu is out of reach, so the entry goes into
    // the window's context menu, under the same rule: only where text 101
    // has a text (Chinese).
    const std::string text = Text(TextAboutEntry);
    if (text.empty()) return;
    auto* about = new QAction(FromUtf8(text), this);
    about->setObjectName(QStringLiteral("AboutEntry"));
    connect(about, &QAction::triggered, this, [this] { Behaviour.OnCommand(ControlId::About); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void CPellorDlg::FillProductList() {
    for (const Product& product : Products)
        Form->ProductList->addItem(
            QString::fromUtf8(product.Name.data(), static_cast<int>(product.Name.size())));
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
        control->setAccessibleName(AccessibleNameOf(text));
    }
    Form->ProductList->setAccessibleName(Form->ProductLabel->text());
    Form->PortList->setAccessibleName(Form->PortLabel->text());
}

void CPellorDlg::ConnectButtons() {
    // Each button has its one command, which the behaviour runs or drops.
    for (ControlId item : LabelledControls) {
        if (auto* button = qobject_cast<QPushButton*>(Control(item)))
            connect(button, &QPushButton::clicked, this, [this, item] { Behaviour.OnCommand(item); });
    }
}

void CPellorDlg::OnOpenComm() { Behaviour.OnCommand(ControlId::OpenComm); }

void CPellorDlg::OnCloseComm() { Behaviour.OnCommand(ControlId::CloseComm); }

void CPellorDlg::OnExit() { Behaviour.OnCommand(ControlId::Exit); }

void CPellorDlg::OnAbout() {
    CAboutDlg about(this);
    about.setWindowModality(Qt::WindowModal);
    about.exec();
}

void CPellorDlg::reject() {
    // The close box and Escape end the window as Exit does without its
    // clean-up (the destructor does that).
    if (Behaviour.MayClose()) QDialog::reject();
}

void CPellorDlg::InsertPort(int row, const std::string& name) {
    Form->PortList->insertItem(row, FromUtf8(name));
}

void CPellorDlg::RemovePort(int row) { Form->PortList->removeItem(row); }

void CPellorDlg::DescribePortRow(int row, const std::string& description) {
    Form->PortList->setItemData(row, FromUtf8(description), Qt::ToolTipRole);
}

void CPellorDlg::SelectPort(int row) { Form->PortList->setCurrentIndex(row); }

int CPellorDlg::SelectedPort() const { return Form->PortList->currentIndex(); }

void CPellorDlg::SelectProduct(int row) { Form->ProductList->setCurrentIndex(row); }

bool CPellorDlg::AskYesNo(const std::string& text, const std::string& caption) {
    return Prompts.AskToQuit(this, FromUtf8(text), FromUtf8(caption));
}

void CPellorDlg::ShowAbout() { OnAbout(); }

void CPellorDlg::EndWindow() { QDialog::reject(); }

void CPellorDlg::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    Prompts.ShowPortError(this, FromUtf8(message), std::move(dismissed));
}

std::optional<std::string> CPellorDlg::ChooseFileIn(const std::string& qtFilter, const std::string& folder) {
    return Prompts.ChooseFile(this, FromUtf8(qtFilter), FromUtf8(folder));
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
    Bar.SetRange(maximum);
    ShowProgress();
}

void CPellorDlg::SetProgressPos(int position) {
    Bar.SetPosition(position);
    ShowProgress();
}

void CPellorDlg::ShowProgress() {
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
        Form->ProgressBar->setRange(0, Bar.DrawnMaximum());
        Form->ProgressBar->setValue(Bar.DrawnPosition());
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
