// The main window's log: an owner-drawn list box in which every line keeps a
// text colour of its own, stored as the line's item value (0x00BBGGRR).
// Lines are only ever appended; the window selects the newest one.
#pragma once

#include <windows.h>

#include <string>

#include "window_services.h"

namespace pellor {

class CColorListBox {
public:
    // Binds to the dialog's list item, whose font the lines are measured in.
    void Attach(HWND list);
    HWND Handle() const { return List; }

    // Appends the line and stores its colour; the new line's index, or the
    // list's negative code with no colour stored.
    int AddColorString(const std::wstring& text, ColorRef colour);

    // The window passes on its WM_MEASUREITEM and WM_DRAWITEM for the list.
    void MeasureItem(MEASUREITEMSTRUCT& item) const;
    void DrawItem(const DRAWITEMSTRUCT& item) const;

private:
    HWND List = nullptr;
    UINT LineHeight = 0;
};

}  // namespace pellor
