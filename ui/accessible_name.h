// A control's name for screen readers and UI automation: the text it shows,
// without the mnemonic marker, so "&Yes" is announced as "Yes".
#pragma once

#include <QString>

namespace pellor {

QString AccessibleNameOf(const QString& shown);

}  // namespace pellor
