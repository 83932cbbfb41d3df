/*
 * Works the real main window from code: it picks list rows, clicks buttons and answers the
 * window's prompts at once. Lines the window logs come back through ObservedWindow to NoteLine,
 * which counts them and compares them with the watched texts. Two event filters time the painting
 * by handling the paint events themselves. Shutdown destroys the window and its meters; the calls
 * that open, connect or download need the window and must come before it.
 */
#include "window_host.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QProgressBar>
#include <cstdio>

#include "pellor_dlg.h"

namespace pellor::bench {
namespace {

constexpr int ProductRow = 1;  // K25 MainBoard, 115200 baud

}  // namespace

// The window itself, telling the host of each line as it is logged.
class ObservedWindow : public CPellorDlg {
public:
    // Host is bound after the base class is built. A line logged inside the base constructor would
    // go to the base LogLine and not be counted.
    ObservedWindow(UserPrompts* prompts, WindowHost& host) : CPellorDlg(prompts), Host(host) {}

    void LogLine(const std::string& text, ColorRef colour) override {
        CPellorDlg::LogLine(text, colour);
        Host.NoteLine(text, colour);
    }

private:
    WindowHost& Host;
};

EventMeter::EventMeter(QObject* target, int eventType) : QObject(target), Type(eventType) {
    target->installEventFilter(this);
}

bool EventMeter::eventFilter(QObject* watched, QEvent* event) {
    // Returning false lets other kinds of event go their usual way, unmeasured.
    if (event->type() != Type) return false;
    // Handled here, inside the clock, instead of after the filter.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<uint64_t> allocationsBefore = test::AllocationCount();
    watched->event(event);
    const std::optional<uint64_t> allocationsAfter = test::AllocationCount();
    Spent += std::chrono::steady_clock::now() - start;
    if (allocationsBefore && allocationsAfter) Allocations += *allocationsAfter - *allocationsBefore;
    ++Events;
    // True tells Qt the event is dealt with; otherwise the widget would get it a second time. The
    // direct call to event() above does not pass through the filters, so it cannot come back here.
    return true;
}

void EventMeter::Reset() {
    Events = 0;
    Allocations = 0;
    Spent = {};
}

WindowHost::WindowHost() : Window(std::make_unique<ObservedWindow>(static_cast<UserPrompts*>(this), *this)) {
    Window->show();
    // Children of what they meter, so they go with the window.
    WindowPaint = new EventMeter(Window.get(), QEvent::UpdateRequest);
    BarPaint = new EventMeter(Window->Control(ControlId::ProgressBar), QEvent::Paint);
}

WindowHost::~WindowHost() = default;

bool WindowHost::OpenPort(int32_t portNumber) {
    auto* ports = qobject_cast<QComboBox*>(Window->Control(ControlId::PortList));
    // findText gives -1 for a port the window did not list.
    const int row = ports->findText(QStringLiteral("COM%1").arg(portNumber));
    if (row < 0) return false;
    ports->setCurrentIndex(row);
    qobject_cast<QComboBox*>(Window->Control(ControlId::ProductList))->setCurrentIndex(ProductRow);
    Click(static_cast<int>(ControlId::OpenComm));
    // Opening a port enables Close Comm and a closed port has it disabled, so the button's state
    // tells whether the click worked.
    return Window->Control(ControlId::CloseComm)->isEnabled();
}

void WindowHost::ConnectAntenna() { Click(static_cast<int>(ControlId::ConnectAntenna)); }

void WindowHost::StartDownload(const std::string& path) {
    // Set before the click, since ChooseFile hands this path to the window. Start Downloading is
    // clicked second because choosing a file is what enables it, and click() does nothing on a
    // disabled button.
    ChosenFile = path;
    Click(static_cast<int>(ControlId::OpenFirmwareFile));
    Click(static_cast<int>(ControlId::StartDownloading));
}

void WindowHost::Shutdown() {
    // The meters are destroyed with the window, so the pointers are cleared for the tests in
    // StartMetering and PrintMeters.
    WindowPaint = nullptr;
    BarPaint = nullptr;
    Window.reset();
}

void WindowHost::StartMetering() {
    if (!WindowPaint) return;
    WindowPaint->Reset();
    BarPaint->Reset();
}

void WindowHost::PrintMeters(double seconds) const {
    std::printf("accessibility_active %d\n", QAccessible::isActive() ? 1 : 0);
    if (!WindowPaint || seconds <= 0) return;
    std::printf("window_paints_per_second %.10g\n", WindowPaint->Count() / seconds);
    // Milliseconds of painting per second of the run: 0.3 s spent over 10 s prints 30.
    std::printf("window_paint_ms_per_second %.10g\n", WindowPaint->Seconds() * 1000 / seconds);
    std::printf("window_paint_allocations_per_second %.10g\n", WindowPaint->AllocationTotal() / seconds);
    std::printf("progress_bar_paints_per_second %.10g\n", BarPaint->Count() / seconds);
    std::printf("progress_bar_paint_ms_per_second %.10g\n", BarPaint->Seconds() * 1000 / seconds);
    std::printf("progress_bar_paint_allocations_per_second %.10g\n", BarPaint->AllocationTotal() / seconds);
}

void WindowHost::NoteLine(const std::string& text, ColorRef colour) {
    ++Lines;
    if (colour == LogRed) ++RedLines;
    // The whole line must match. The loop goes on after a match, so a text watched twice is noted
    // for both entries.
    for (size_t i = 0; i < Watched.size(); ++i) {
        if (text == Watched[i]) NoteWatched(i);
    }
}

void WindowHost::Click(int item) {
    if (auto* button = qobject_cast<QAbstractButton*>(Window->Control(static_cast<ControlId>(item))))
        button->click();
}

void WindowHost::ShowBox(QWidget*, const QString&, const QString&, BoxKind, const QString&) {}

void WindowHost::ShowPortError(QWidget*, const QString& message, std::function<void()> dismissed) {
    std::fprintf(stderr, "port error: %s\n", qPrintable(message));
    // Called at once, as if the user had closed the message, so the run does not wait.
    dismissed();
}

std::optional<std::string> WindowHost::ChooseFile(QWidget*, const QString&, const QString&) {
    return ChosenFile;
}

}  // namespace pellor::bench
