#include "flash_texts.h"

// The two text files, embedded by the build.
extern const std::string_view PellorFlashTextsEnglish;
extern const std::string_view PellorFlashTextsChinese;

namespace pellor::flash {

const TextTable& FlashTexts() {
    static const TextTable table(PellorFlashTextsEnglish, PellorFlashTextsChinese);
    return table;
}

std::string FlashText(int number) { return FlashTexts().Text(number); }

}  // namespace pellor::flash
