// The program's one window on Windows: dialog template 102 run modally, its
// dialog procedure giving the update session the window services on the
// real controls. The session is hosted on the window's message loop; the
// serial port's monitor thread hands its calls over through the session's
// port owner and waits until the window has handled them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "color_list_box.h"
#include "file_chooser.h"
#include "update_session.h"
#include "win32_session_host.h"
#include "window_services.h"

namespace pellor {

class CPellorDlg : public WindowServices, private FileChooser {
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
    bool OnPaint();
    void OnDestroy();
    void OnOpenComm();
    void OnCloseComm();
    void OnAbout();
    void OnExit();

    void AddAboutEntry();
    void ScanPorts();
    void FillProductList();
    void LoadTexts();
    HWND Item(ControlId item) const;
    std::optional<std::string> ChooseFile(const std::string& qtFilter) override;

    const HINSTANCE Instance;
    const HICON Icon;
    const HICON SmallIcon;
    HWND Window = nullptr;
    CColorListBox Log;
    Win32SessionHost Host;
    UpdateSession Session;  // after its host, so it is gone first
};

}  // namespace pellor
