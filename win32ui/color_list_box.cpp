#include "color_list_box.h"

#include <algorithm>

namespace pellor {
namespace {

// Text needs a brush only for the fill below it; each lives for one fill.
void Fill(HDC dc, const RECT& rect, int systemColour) {
    if (HBRUSH brush = CreateSolidBrush(GetSysColor(systemColour))) {
        FillRect(dc, &rect, brush);
        DeleteObject(brush);
    }
}

}  // namespace

void CColorListBox::Attach(HWND list) {
    List = list;
    // A menu check mark's height, as a desktop list line has, and never
    // less than the tallest script the texts use, Chinese included, needs.
    int textHeight = 0;
    if (HDC dc = GetDC(list)) {
        const HGDIOBJ oldFont =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
        SIZE size{};
        if (GetTextExtentPoint32W(dc,
                                  L"\x56FD"
                                  L"Ag",
                                  3, &size))
            textHeight = size.cy;
        SelectObject(dc, oldFont);
        ReleaseDC(list, dc);
    }
    LineHeight = static_cast<UINT>(std::max(GetSystemMetrics(SM_CYMENUCHECK), textHeight + 2));
}

int CColorListBox::AddColorString(const std::wstring& text, ColorRef colour) {
    const LRESULT index = SendMessageW(List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index >= 0)
        SendMessageW(List, LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(colour));
    return static_cast<int>(index);
}

void CColorListBox::MeasureItem(MEASUREITEMSTRUCT& item) const { item.itemHeight = LineHeight; }

void CColorListBox::DrawItem(const DRAWITEMSTRUCT& item) const {
    HDC dc = item.hDC;
    RECT rect = item.rcItem;
    if (item.itemID == static_cast<UINT>(-1)) {
        // An empty list shows only where the focus is.
        DrawFocusRect(dc, &rect);
        return;
    }
    const bool selected = item.itemState & ODS_SELECTED;
    if (selected && (item.itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) Fill(dc, rect, COLOR_HIGHLIGHT);
    if (!selected && (item.itemAction & ODA_SELECT)) Fill(dc, rect, COLOR_WINDOW);
    // The focus rectangle inverts: the request that brings the focus shows
    // it, the one that takes it away removes it.
    if (item.itemAction & ODA_FOCUS) DrawFocusRect(dc, &rect);

    const int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF textColour = static_cast<COLORREF>(item.itemData);
    if (selected)
        textColour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    else if (item.itemState & ODS_DISABLED)
        textColour = GetSysColor(COLOR_GRAYTEXT);
    const COLORREF oldColour = SetTextColor(dc, textColour);

    const LRESULT length = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
    if (length > 0) {
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        const LRESULT got =
            SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        // One line, cut at the right edge. An '&' in a file name is shown as
        // itself, not taken as a mnemonic mark.
        UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
        if (GetWindowLongW(item.hwndItem, GWL_STYLE) & LBS_USETABSTOPS) format |= DT_EXPANDTABS;
        DrawTextW(dc, text.c_str(), -1, &rect, format);
    }
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
}

}  // namespace pellor
