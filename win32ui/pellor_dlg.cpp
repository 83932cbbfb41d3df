#include "pellor_dlg.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>

#include <chrono>

#include "about_dlg.h"
#include "application_error_box.h"
#include "products.h"
#include "resource.h"
#include "text_ids.h"
#include "text_table.h"
#include "utf8.h"

namespace pellor {
namespace {

static_assert(IDC_PORT_LIST == static_cast<int>(ControlId::PortList));
static_assert(IDC_PROGRESS == static_cast<int>(ControlId::ProgressBar));
static_assert(IDC_LOG_LIST == static_cast<int>(ControlId::LogList));
static_assert(IDC_PRODUCT_LIST == static_cast<int>(ControlId::ProductList));
static_assert(IDC_PRODUCT_LABEL == static_cast<int>(ControlId::ProductLabel));
static_assert(IDC_PORT_LABEL == static_cast<int>(ControlId::PortLabel));
static_assert(IDC_OPEN_COMM == static_cast<int>(ControlId::OpenComm));
static_assert(IDC_CLOSE_COMM == static_cast<int>(ControlId::CloseComm));
static_assert(IDC_GET_FIRMWARE_VERSION == static_cast<int>(ControlId::GetFirmwareVersion));
static_assert(IDC_OPEN_FIRMWARE_FILE == static_cast<int>(ControlId::OpenFirmwareFile));
static_assert(IDC_START_DOWNLOADING == static_cast<int>(ControlId::StartDownloading));
static_assert(IDC_ABOUT == static_cast<int>(ControlId::About));
static_assert(IDC_EXIT == static_cast<int>(ControlId::Exit));
static_assert(IDC_CONNECT_ANTENNA == static_cast<int>(ControlId::ConnectAntenna));
static_assert(IDC_STOP_DOWNLOADING == static_cast<int>(ControlId::StopDownloading));
static_assert(IDC_CLOSE_FIRMWARE_FILE == static_cast<int>(ControlId::CloseFirmwareFile));

std::wstring Wide(std::string_view text) { return win32::WideFromUtf8(text).value_or(std::wstring()); }

// "label|pattern||" as the file dialog takes it: each part ends in a NUL,
// and the list in a second one.
std::wstring DialogFilter(std::string_view filter) {
    std::wstring wide = Wide(filter);
    for (wchar_t& c : wide)
        if (c == L'|') c = L'\0';
    return wide;
}

// Wine tells no window when a COM<n> link of its prefix comes or goes:
// there the list is looked at again every second.
constexpr UINT_PTR PortScanTimer = 3;  // after the session's own timers 1 and 2
constexpr std::chrono::milliseconds PortScanPeriod{1000};

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HICON LoadAppIcon(HINSTANCE instance, int metricX, int metricY) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                         GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_SHARED));
}

}  // namespace

CPellorDlg::CPellorDlg(HINSTANCE instance)
    : Instance(instance),
      Icon(LoadAppIcon(instance, SM_CXICON, SM_CYICON)),
      SmallIcon(LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON)),
      Behaviour(*this, *this, Host, Memory) {}

CPellorDlg::~CPellorDlg() { Behaviour.Session().Shutdown(); }

INT_PTR CPellorDlg::DoModal() {
    return DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_PELLOR_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CPellorDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CPellorDlg*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->Window = dialog;
    }
    auto* self = reinterpret_cast<CPellorDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self == nullptr) return FALSE;
    const INT_PTR result = self->HandleMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(dialog, DWLP_USER, 0);
        self->Window = nullptr;
    }
    return result;
}

INT_PTR CPellorDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog();
        case Win32SessionHost::WakeMessage:
            Host.RunPosted();
            return TRUE;
        case WM_TIMER:
            return OnTimer(wParam);
        case WM_DEVICECHANGE:
            return OnDeviceChange(wParam, lParam);
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                OnCommand(LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            return OnSysCommand(wParam);
        case WM_MEASUREITEM: {
            auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (item->CtlID != IDC_LOG_LIST) return FALSE;
            Log.MeasureItem(*item);
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlID != IDC_LOG_LIST) return FALSE;
            Log.DrawItem(*item);
            return TRUE;
        }
        case WM_PAINT:
            return OnPaint();
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(Icon);
        case WM_DESTROY:
            OnDestroy();
            return FALSE;
    }
    return FALSE;
}

BOOL CPellorDlg::OnInitDialog() {
    Host.AttachWindow(Window);
    Log.Attach(GetDlgItem(Window, IDC_LOG_LIST));
    AddAboutEntry();
    SendMessageW(Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Icon));
    SendMessageW(Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon));
    FillProductList();
    Behaviour.Start();
    if (UnderWine()) SetTimer(Window, PortScanTimer, static_cast<UINT>(PortScanPeriod.count()), nullptr);
    LoadTexts();
    // The focus goes to the first control in tab order, Exit.
    return TRUE;
}

void CPellorDlg::AddAboutEntry() {
    // Only where text 101 has a text, which is under Chinese.
    const std::string text = Text(TextAboutEntry);
    HMENU menu = GetSystemMenu(Window, FALSE);
    if (menu == nullptr || text.empty()) return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ID_SYSMENU_ABOUT, Wide(text).c_str());
}

void CPellorDlg::FillProductList() {
    HWND list = Item(ControlId::ProductList);
    int widest = 0;
    HDC dc = GetDC(list);
    const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    for (const Product& product : Products) {
        const std::wstring name = Wide(product.Name);
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SIZE size{};
        if (GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size) && size.cx > widest)
            widest = size.cx;
    }
    SelectObject(dc, oldFont);
    ReleaseDC(list, dc);
    // The closed list is narrower than the longest name; its drop-down
    // shows the names whole.
    SendMessageW(list, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + 2 * GetSystemMetrics(SM_CXEDGE) + 8),
                 0);
}

void CPellorDlg::LoadTexts() {
    for (ControlId item : LabelledControls)
        SetWindowTextW(Item(item), Wide(Text(static_cast<int>(item))).c_str());
}

void CPellorDlg::OnCommand(int item) {
    // The close box, Alt+F4 and Escape come as IDCANCEL; the destructor's
    // shutdown does Exit's clean-up. Enter with the focus in a list (IDOK:
    // no button is the default) ends nothing.
    if (item == IDCANCEL) {
        if (Behaviour.MayClose()) EndWindow();
        return;
    }
    Behaviour.OnCommand(static_cast<ControlId>(item));
}

bool CPellorDlg::OnSysCommand(WPARAM id) {
    if ((id & 0xFFF0) != ID_SYSMENU_ABOUT) return false;  // the system's own: move, close, ...
    Behaviour.OnCommand(ControlId::About);
    return true;
}

bool CPellorDlg::OnTimer(UINT_PTR id) {
    if (id != PortScanTimer) return Host.OnTimerMessage(id);
    Behaviour.OnPortsChanged();
    return true;
}

bool CPellorDlg::OnDeviceChange(WPARAM event, LPARAM data) {
    // Every top-level window hears of a port that arrives or leaves.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if ((event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) && header != nullptr &&
        header->dbch_devicetype == DBT_DEVTYP_PORT)
        Behaviour.OnPortsChanged();
    return true;
}

bool CPellorDlg::OnPaint() {
    if (!IsIconic(Window)) return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    SendMessageW(Window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(Window, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, Icon);
    EndPaint(Window, &paint);
    return true;
}

void CPellorDlg::OnDestroy() {
    // No handler runs after this: the port is closed and the timers stopped
    // while the window still exists, then the host lets it go.
    KillTimer(Window, PortScanTimer);
    Behaviour.Session().Shutdown();
    Host.DetachWindow();
}

void CPellorDlg::InsertPort(int row, const std::string& name) {
    // Inserted where the behaviour says: unlike CB_ADDSTRING this does not
    // sort by itself, and the behaviour keeps the list in COM<n> text order.
    SendMessageW(Item(ControlId::PortList), CB_INSERTSTRING, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(Wide(name).c_str()));
}

void CPellorDlg::RemovePort(int row) {
    SendMessageW(Item(ControlId::PortList), CB_DELETESTRING, static_cast<WPARAM>(row), 0);
}

// A combo box's rows have no tooltips.
void CPellorDlg::DescribePortRow(int, const std::string&) {}

void CPellorDlg::SelectPort(int row) {
    SendMessageW(Item(ControlId::PortList), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
}

int CPellorDlg::SelectedPort() const {
    const LRESULT row = SendMessageW(Item(ControlId::PortList), CB_GETCURSEL, 0, 0);
    return row == CB_ERR ? -1 : static_cast<int>(row);
}

void CPellorDlg::SelectProduct(int row) {
    SendMessageW(Item(ControlId::ProductList), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
}

bool CPellorDlg::AskYesNo(const std::string& text, const std::string& caption) {
    // "No" the default: a stray Enter keeps the download going. The box's
    // own loop keeps the window's messages flowing meanwhile, and with
    // them the download.
    return MessageBoxW(Window, Wide(text).c_str(), Wide(caption).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void CPellorDlg::ShowAbout() { CAboutDlg::DoModal(Instance, Window); }

void CPellorDlg::EndWindow() { EndDialog(Window, IDCANCEL); }

void CPellorDlg::LogLine(const std::string& text, ColorRef colour) {
    Log.AddColorString(Wide(text), colour);
    // Selecting the newest line also scrolls it into view.
    const LRESULT count = SendMessageW(Log.Handle(), LB_GETCOUNT, 0, 0);
    SendMessageW(Log.Handle(), LB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
}

void CPellorDlg::EnableControl(ControlId item, bool enabled) {
    HWND control = Item(item);
    if (control == nullptr) return;
    // A disabled control keeps no keyboard focus: it moves on to the next
    // one, so the keyboard still reaches the window.
    if (!enabled && GetFocus() == control) SendMessageW(Window, WM_NEXTDLGCTL, 0, FALSE);
    EnableWindow(control, enabled ? TRUE : FALSE);
}

void CPellorDlg::ShowBox(const std::string& text, const std::string& caption, BoxKind kind) {
    MessageBoxW(Window, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | static_cast<UINT>(kind));
}

void CPellorDlg::SetProgressRange(uint32_t maximum) {
    // The 32-bit range: PBM_SETRANGE would keep only the count's low 16 bits.
    Bar.SetRange(maximum);
    HWND bar = Item(ControlId::ProgressBar);
    SendMessageW(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(Bar.DrawnMaximum()));
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(Bar.DrawnPosition()), 0);
}

void CPellorDlg::SetProgressPos(int position) {
    Bar.SetPosition(position);
    SendMessageW(Item(ControlId::ProgressBar), PBM_SETPOS, static_cast<WPARAM>(Bar.DrawnPosition()), 0);
}

void CPellorDlg::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    ShowApplicationErrorBox(message, std::move(dismissed));
}

int CPellorDlg::ProductIndex() const {
    return static_cast<int>(SendMessageW(Item(ControlId::ProductList), CB_GETCURSEL, 0, 0));
}

HWND CPellorDlg::Item(ControlId item) const { return GetDlgItem(Window, static_cast<int>(item)); }

std::optional<std::string> CPellorDlg::ChooseFileIn(const std::string&, const std::string& folder) {
    // Windows' own dialog takes the product table's form of the filter, not
    // the Qt form the file commands pass on; the product list names the row.
    const std::wstring filter = DialogFilter(FirmwareImage::FilterFor(ProductIndex()));
    std::wstring path(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Window;
    dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    const std::wstring initialFolder = Wide(folder);
    dialog.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
    // The current folder is left alone, so the program holds no folder of a
    // stick the technician may want to remove.
    dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return std::nullopt;
    path.resize(wcslen(path.c_str()));
    return win32::Utf8FromWide(path);
}

}  // namespace pellor
