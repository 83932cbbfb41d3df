// The About box: the product and its version, the maker's name, logo,
// copyright and contact lines. Only the product line and the maker's name
// follow the language; they are loaded anew at every opening.
#pragma once

#include <windows.h>

namespace pellor {

class CAboutDlg {
public:
    // Runs the box modally over owner (the main window) until it is closed.
    static void DoModal(HINSTANCE instance, HWND owner);

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace pellor
