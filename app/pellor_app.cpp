#include "pellor_app.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

#include "pellor_dlg.h"
#include "qt_translations.h"
#include "text_table.h"

namespace pellor {

int CPellorApp::InitInstance() {
    // Fixed once, before any text is loaded.
    const Language language = SystemLanguage();
    SetLanguageInForce(language);

    InstallQtTranslations(language);
    QLocale::setDefault(QLocale(language == Language::Chinese ? QLocale::Chinese : QLocale::English,
                                language == Language::Chinese ? QLocale::China : QLocale::UnitedStates));

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pellor/pellor_icon.png")));
    {
        CPellorDlg window;
        window.exec();
    }  // the port is closed and the file released here, before returning
    return 0;
}

}  // namespace pellor
