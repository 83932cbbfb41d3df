#include "accessible_name.h"

namespace pellor {

QString AccessibleNameOf(const QString& shown) {
    // '&' marks the character after it, and "&&" shows one '&'.
    QString name;
    name.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == QLatin1Char('&') && ++i == shown.size()) break;
        name += shown[i];
    }
    return name;
}

}  // namespace pellor
