// Qt's own texts (a box's OK, Yes and No, the file chooser's labels and
// buttons) in the language of the program's texts, so that every text a
// person sees is in one language.
#pragma once

#include "text_table.h"

class QTranslator;

namespace pellor {

// Needs a QApplication. Installs Qt's translation for language from Qt's
// translations folder (Debian's qt6-translations-l10n) and returns it, owned
// by the application; nothing for English, Qt's own language, or when the
// translation is missing, which leaves Qt's texts English.
QTranslator* InstallQtTranslations(Language language);

}  // namespace pellor
