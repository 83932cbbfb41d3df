// The program's one window: product and port lists, the command buttons, the
// coloured log and the progress bar. It holds an update session for its
// whole life, hosted on its event loop, and gives it the window services it
// acts through.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <chrono>
#include <map>
#include <memory>

#include "file_chooser.h"
#include "port_identity.h"
#include "port_probe_cache.h"
#include "port_watcher.h"
#include "qt_session_host.h"
#include "update_session.h"
#include "user_prompts.h"
#include "window_memory.h"
#include "window_services.h"

class QProgressBar;

namespace Ui {
class MainDialog;
}

namespace pellor {

class CColorListBox;

class CPellorDlg : public QDialog, public WindowServices, private FileChooser {
    Q_OBJECT

public:
    // Without prompts the window asks through the real dialogs.
    explicit CPellorDlg(UserPrompts* prompts = nullptr, QWidget* parent = nullptr);
    ~CPellorDlg() override;

    void LogLine(const std::string& text, ColorRef colour) override;
    void EnableControl(ControlId item, bool enabled) override;
    void ShowBox(const std::string& text, const std::string& caption, BoxKind kind) override;
    void ShowDetailedBox(const std::string& text, const std::string& detail, const std::string& caption,
                         BoxKind kind) override;
    void SetProgressRange(uint32_t maximum) override;
    void SetProgressPos(int position) override;
    void ShowPortError(const std::string& message, std::function<void()> dismissed) override;
    int ProductIndex() const override;

    // The update session the window drives, for what tests set up in it.
    UpdateSession& Engine() { return Session; }

    // The control with that item number.
    QWidget* Control(ControlId item) const;
    // The log's lines are there at once; its selection and scrolling catch
    // up at the next display frame (or RefreshView).
    CColorListBox* Log() const;
    // Shows any position still pending first, so the bar reads as last set.
    QProgressBar* Progress();
    // Selects the newest log line and scrolls to it, moves the bar, and
    // paints what changed, now rather than at the next display frame.
    void RefreshView();

    void OnOpenComm();
    void OnCloseComm();
    void OnExit();
    void OnAbout();

protected:
    void reject() override;
    void timerEvent(QTimerEvent* event) override;

private:
    std::optional<std::string> ChooseFile(const std::string& qtFilter) override;

    // Whether the window may end now: while an update runs only when the
    // technician says so.
    bool MayQuit();
    void FillPortList();
    // Brings the port list up to date after a hot-plug: entries come and go
    // in their sorted places, the chosen one stays chosen while it is there,
    // and the open port is neither probed nor removed.
    void RefreshPortList();
    std::vector<std::string> FindPorts();
    // The remembered port's row when it is in the list, else the first row.
    int PreferredPortRow() const;
    void FillProductList();
    void LoadTexts();
    void ConnectButtons();
    void AddAboutEntry();
    void ShowProgress(int position);
    // Reply handlers only note what changed. The view follows at most once
    // per display frame and never later than one frame after a change: after
    // the handler has queued the next frame to the antenna, and also while
    // replies keep arriving back to back.
    void ScheduleRefresh();
    // A command that arrives while the port is being opened or closed would
    // run inside that wait, on a port half-way between states: it is dropped.
    bool PortBusy() const { return Session.PortBusy(); }

    std::unique_ptr<Ui::MainDialog> Form;
    UserPrompts DefaultPrompts;
    UserPrompts& Prompts;
    QtSessionHost Host;
    UpdateSession Session;  // after its host, so it is gone first
    WindowMemory Memory;
    PortProbeCache PortProbes;
    std::map<std::string, PortIdentity> PortIdentities;  // by list entry ("COM3")
    std::string OpenPortName;                            // the entry Open Comm last opened
    std::unique_ptr<PortWatcher> Watcher;                // last: its calls need everything above
    int ProgressMaximum = 100;
    int ProgressPosition = 0;
    QBasicTimer RefreshTimer;
    std::chrono::steady_clock::time_point LastRefresh;
    bool LogMoved = false;
    bool ProgressMoved = false;
};

}  // namespace pellor
