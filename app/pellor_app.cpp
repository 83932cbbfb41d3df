#include "pellor_app.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "pellor_dlg.h"
#include "text_table.h"

namespace pellor {

int CPellorApp::InitInstance() {
    // Fixed once, before any text is loaded.
    const Language language = SystemLanguage();
    SetLanguageInForce(language);

    // Qt's own dialog texts (the OK of a box, the file chooser) follow the
    // same language as the program's.
    QTranslator qtTexts;
    if (language == Language::Chinese &&
        qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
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
