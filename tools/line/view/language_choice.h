// Which of the view's two languages a browser asks for, from its
// Accept-Language header, q-values honoured.
#pragma once

#include <string_view>

#include "text_table.h"

namespace pellor::line::view {

// Chinese when a Chinese tag ("zh", "zh-CN", "zh-Hans", ...) weighs more
// than every English one and "*"; of equal weights the first listed wins.
// English otherwise, also for a missing or unreadable header. Other
// languages count for neither.
Language LanguageFromAcceptLanguage(std::string_view header);

// The document's language tag: "en-US" or "zh-CN".
const char* LanguageTag(Language language);

}  // namespace pellor::line::view
