// The program's one window on Windows: dialog template 102 run modally. Its
// dialog procedure draws what the shared window behaviour decides and
// forwards the controls' commands there, and gives the behaviour's update
// session the window services on the real controls. The session is hosted
// on the window's message loop; the serial port's monitor thread hands its
// calls over through the session's port owner and waits until the window
// has handled them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "color_list_box.h"
#include "progress_scale.h"
#include "registry_settings_store.h"
#include "win32_session_host.h"
#include "window_behaviour.h"
#include "window_services.h"
#include "window_view.h"

namespace pellor {

class CPellorDlg : public WindowServices, private WindowView {
public:
    explicit CPellorDlg(HINSTANCE instance);
    ~CPellorDlg() override;
    CPellorDlg(const CPellorDlg&) = delete;
    CPellorDlg& operator=(const CPellorDlg&) = delete;

    // Shows the window and returns once it has ended, the port closed and
    // the file released.
    INT_PTR DoModal();

    void LogLine(const std::string& text, ColorRef colour) override;
    void EnableControl(ControlId item, bool enabled) override;
    void ShowBox(const std::string& text, const std::string& caption, BoxKind kind) override;
    void SetProgressRange(uint32_t maximum) override;
    void SetProgressPos(int position) override;
    void ShowPortError(const std::string& message, std::function<void()> dismissed) override;
    int ProductIndex() const override;

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void OnCommand(int item);
    bool OnSysCommand(WPARAM id);
    bool OnTimer(UINT_PTR id);
    bool OnDeviceChange(WPARAM event, LPARAM data);
    bool OnPaint();
    void OnDestroy();

    void AddAboutEntry();
    void FillProductList();
    void LoadTexts();
    HWND Item(ControlId item) const;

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

    const HINSTANCE Instance;
    const HICON Icon;
    const HICON SmallIcon;
    HWND Window = nullptr;
    CColorListBox Log;
    ProgressScale Bar;
    Win32SessionHost Host;
    RegistrySettingsStore Memory;
    WindowBehaviour Behaviour;  // after its host, so it is gone first
};

}  // namespace pellor
