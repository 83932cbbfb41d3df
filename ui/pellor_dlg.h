// The program's one window: product and port lists, the command buttons, the
// coloured log and the progress bar. It draws what the shared window
// behaviour decides and forwards its controls' commands there; the update
// session the behaviour holds is hosted on its event loop, and acts through
// the window services it gives.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <chrono>
#include <memory>

#include "download_records.h"
#include "port_watcher.h"
#include "progress_scale.h"
#include "qt_session_host.h"
#include "qt_settings_store.h"
#include "user_prompts.h"
#include "window_behaviour.h"
#include "window_services.h"
#include "window_view.h"

class QProgressBar;

namespace Ui {
class MainDialog;
}

namespace pellor {

class CColorListBox;

class CPellorDlg : public QDialog, public WindowServices, private WindowView {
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
    UpdateSession& Engine() { return Behaviour.Session(); }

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
    void InsertPort(int row, const std::string& name) override;
    void RemovePort(int row) override;
    void DescribePortRow(int row, const std::string& description) override;
    void SelectPort(int row) override;
    int SelectedPort() const override;
    void SelectProduct(int row) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowAbout() override;
    std::optional<std::string> ChooseFileIn(const std::string& qtFilter, const std::string& folder) override;
    void EndWindow() override;

    void FillProductList();
    void LoadTexts();
    void ConnectButtons();
    void AddAboutEntry();
    void ShowProgress();
    // Reply handlers only note what changed. The view follows at most once
    // per display frame and never later than one frame after a change: after
    // the handler has queued the next frame to the antenna, and also while
    // replies keep arriving back to back.
    void ScheduleRefresh();

    std::unique_ptr<Ui::MainDialog> Form;
    UserPrompts DefaultPrompts;
    UserPrompts& Prompts;
    QtSessionHost Host;
    QtSettingsStore Memory;
    WindowBehaviour Behaviour;                 // after its host, so it is gone first
    std::unique_ptr<DownloadRecords> Records;  // observes the behaviour's session
    std::unique_ptr<PortWatcher> Watcher;      // last: its calls need everything above
    ProgressScale Bar;
    QBasicTimer RefreshTimer;
    std::chrono::steady_clock::time_point LastRefresh;
    bool LogMoved = false;
    bool ProgressMoved = false;
};

}  // namespace pellor
