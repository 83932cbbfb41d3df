/*
 * Loads Qt's zh_CN texts and installs them in the running application, which must already exist.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace pellor {

QTranslator* InstallQtTranslations(Language language) {
    if (language != Language::Chinese) return nullptr;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // The application is already its parent, so a translator that failed would otherwise stay
        // allocated until the application goes.
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace pellor
