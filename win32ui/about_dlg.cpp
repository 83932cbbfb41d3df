/*
 * Runs a modal dialog from a resource template: DoModal returns once DialogProc has ended the
 * dialog. The texts are set during initialisation, before the box is shown, and messages not
 * handled here go to the default dialog handling through FALSE.
 */
#include "about_dlg.h"

#include "resource.h"
#include "text_ids.h"
#include "text_table.h"
#include "utf8.h"

namespace pellor {
namespace {

void SetItemText(HWND dialog, int item, int textNumber) {
    // A text that is not valid UTF-8 leaves the item blank.
    SetDlgItemTextW(dialog, item, win32::WideFromUtf8(Text(textNumber)).value_or(std::wstring()).c_str());
}

}  // namespace

void CAboutDlg::DoModal(HINSTANCE instance, HWND owner) {
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetItemText(dialog, IDC_PRODUCT_VERSION, TextProductVersion);
            SetItemText(dialog, IDC_MAKER, TextMaker);
            return TRUE;  // the focus goes to OK
        case WM_COMMAND:
            // OK, Enter, Escape and the close box.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                // Ends the modal loop; DoModal ignores the value.
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace pellor
