/*
 * Looks texts up by number in one table, built from the two embedded files on the first call, and
 * can fill in named placeholders. Filling walks the text once from left to right, so a value
 * already put in is not looked at again.
 */
#include "flash_texts.h"

#include <algorithm>

// The two text files, embedded by the build.
extern const std::string_view PellorFlashTextsEnglish;
extern const std::string_view PellorFlashTextsChinese;

namespace pellor::flash {

const TextTable& FlashTexts() {
    static const TextTable table(PellorFlashTextsEnglish, PellorFlashTextsChinese);
    return table;
}

std::string FlashText(int number) { return FlashTexts().Text(number); }

std::string FlashText(int number, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    const std::string_view text = FlashTexts().View(number);
    std::string filled;
    for (size_t at = 0; at < text.size();) {
        const size_t close = text[at] == '{' ? text.find('}', at) : std::string_view::npos;
        const auto value = close == std::string_view::npos
                               ? values.end()
                               : std::find_if(values.begin(), values.end(), [&](const auto& entry) {
                                     return entry.first == text.substr(at + 1, close - at - 1);
                                 });
        // An unclosed brace or an unknown name copies just this one character: with only "port"
        // given, "{x} on {port}" keeps "{x}" as written and fills the rest.
        if (value == values.end()) {
            filled += text[at++];
            continue;
        }
        filled += value->second;
        at = close + 1;
    }
    return filled;
}

}  // namespace pellor::flash
