// The pellor program on Windows: loads firmware into antenna units over a
// serial line.
#include "pellor_app.h"

#include <commctrl.h>

#include "pellor_dlg.h"
#include "text_table.h"

namespace pellor {
namespace {

constexpr LANGID ChineseSimplified = 0x0804;
constexpr LANGID EnglishUs = 0x0409;

}  // namespace

bool CPellorApp::InitInstance() {
    // Only a system whose default language is Chinese or US English keeps
    // the user's choice; elsewhere the program and the system's own boxes
    // and dialogs speak English.
    const LANGID systemDefault = GetSystemDefaultLangID();
    if (systemDefault != ChineseSimplified && systemDefault != EnglishUs) SetThreadUILanguage(EnglishUs);
    SetLanguageInForce(SystemLanguage());

    // The progress bar is one of these.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    {
        CPellorDlg window(Instance);
        window.DoModal();
    }  // the port is closed and the file released here
    return false;
}

}  // namespace pellor

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    pellor::CPellorApp app(instance);
    app.InitInstance();
    return 0;
}
