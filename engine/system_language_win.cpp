// The language asked for on Windows: the system's default language and the
// user's interface language.
#include <windows.h>

#include "text_table.h"

namespace pellor {

Language SystemLanguage() {
    return SelectLanguageFromIds(GetSystemDefaultLangID(), GetUserDefaultUILanguage());
}

}  // namespace pellor
