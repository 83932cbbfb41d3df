// The benchmark's host that is the real thing: the main window on Qt's
// offscreen platform (or a display), its buttons clicked and its prompts
// answered here. It sees each log line as the session logs it, and meters
// what the window spends on painting.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>

#include "bench_host.h"
#include "user_prompts.h"

namespace pellor::bench {

class ObservedWindow;

// Time spent in one kind of event of one widget, and how often it came.
class EventMeter : public QObject {
public:
    EventMeter(QObject* target, int eventType);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void Reset();
    int Count() const { return Events; }
    double Seconds() const { return Spent.count(); }
    double AllocationTotal() const { return static_cast<double>(Allocations); }

private:
    int Type;
    int Events = 0;
    uint64_t Allocations = 0;
    std::chrono::duration<double> Spent{};
};

class WindowHost : public BenchHost, private UserPrompts {
public:
    // The ports folder must hold the antenna's link already: the window
    // lists the ports when it starts.
    WindowHost();
    ~WindowHost() override;

    bool OpenPort(int32_t portNumber) override;
    void ConnectAntenna() override;
    void StartDownload(const std::string& path) override;
    void Shutdown() override;
    int LineCount() const override { return Lines; }
    int RedLineCount() const override { return RedLines; }
    void StartMetering() override;
    void PrintMeters(double seconds) const override;

    // From the window, as the session logs each line.
    void NoteLine(const std::string& text, ColorRef colour);

private:
    void ShowBox(QWidget* owner, const QString& text, const QString& caption, BoxKind kind,
                 const QString& detail) override;
    void ShowPortError(QWidget* owner, const QString& message, std::function<void()> dismissed) override;
    std::optional<std::string> ChooseFile(QWidget* owner, const QString& filter,
                                          const QString& folder) override;
    void Click(int item);

    std::unique_ptr<ObservedWindow> Window;
    EventMeter* WindowPaint = nullptr;  // painting and flushing the whole window
    EventMeter* BarPaint = nullptr;     // painting the progress bar alone
    std::string ChosenFile;
    int Lines = 0;
    int RedLines = 0;
};

}  // namespace pellor::bench
