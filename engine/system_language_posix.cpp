// The language asked for on POSIX: the locale variables.
#include "text_table.h"

namespace pellor {

Language SystemLanguage() { return SelectLanguage(ReadLocaleEnvironment()); }

}  // namespace pellor
