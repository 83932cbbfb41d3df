#include "pellor_dlg.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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

// The label and button texts, loaded from the table at start.
constexpr std::array<ControlId, 12> TextItems = {
    ControlId::ProductLabel,
    ControlId::PortLabel,
    ControlId::OpenComm,
    ControlId::CloseComm,
    ControlId::GetFirmwareVersion,
    ControlId::OpenFirmwareFile,
    ControlId::StartDownloading,
    ControlId::About,
    ControlId::Exit,
    ControlId::ConnectAntenna,
    ControlId::StopDownloading,
    ControlId::CloseFirmwareFile,
};

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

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
    ApplyControlRow(*this, rows::ClosedPort);
    EnableControl(ControlId::CloseFirmwareFile, false);
    LoadTexts();
    ConnectButtons();
    // The focus starts on Exit, the first control in tab order.
    Form->ExitButton->setFocus();
}

CPellorDlg::~CPellorDlg() { Session.Shutdown(); }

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
    std::vector<std::string> names = ScanPorts();
    // The list keeps its entries sorted by text, so COM10 comes before COM2.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Form->PortList->addItem(FromUtf8(name));
        const std::optional<int32_t> number = PortNumberFromName(name);
        const std::optional<std::string> path = number ? ResolvePortPath(*number) : std::nullopt;
        if (path) Form->PortList->setItemData(Form->PortList->count() - 1, FromUtf8(*path), Qt::ToolTipRole);
    }
    Form->PortList->setCurrentIndex(Form->PortList->count() > 0 ? 0 : -1);
}

void CPellorDlg::FillProductList() {
    for (const Product& product : Products)
        Form->ProductList->addItem(
            QString::fromUtf8(product.Name.data(), static_cast<int>(product.Name.size())));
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
    Session.OpenComm(row < 0 ? std::string() : Form->PortList->itemText(row).toStdString());
}

void CPellorDlg::OnCloseComm() { Session.CloseComm(); }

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
    return Prompts.ChooseFile(this, FromUtf8(qtFilter));
}

void CPellorDlg::LogLine(const std::string& text, ColorRef colour) {
    Form->LogList->AddColorString(FromUtf8(text), colour);
    LogMoved = true;
    ScheduleRefresh();
}

void CPellorDlg::EnableControl(ControlId item, bool enabled) {
    if (QWidget* control = Control(item)) control->setEnabled(enabled);
}

void CPellorDlg::ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
    Prompts.ShowBox(this, FromUtf8(text), FromUtf8(caption), kind);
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
    if (RefreshPending) return;
    RefreshPending = true;
    // Dropped with the window if it goes first.
    QMetaObject::invokeMethod(
        this, [this] { RefreshView(); }, Qt::QueuedConnection);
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

QProgressBar* CPellorDlg::Progress() const {
    if (ProgressMoved) RefreshView();
    return Form->ProgressBar;
}

}  // namespace pellor
