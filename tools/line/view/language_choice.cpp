/*
 * Picks one of two languages from a browser's header in a single pass over the parsed entries,
 * keeping the best weight and its position for each language and comparing the two at the end.
 */
#include "language_choice.h"

#include <string>
#include <vector>

#include "header_list.h"

namespace pellor::line::view {

Language LanguageFromAcceptLanguage(std::string_view header) {
    // The highest weight of each language and where it was first given.
    int chineseWeight = 0, englishWeight = 0;
    size_t chineseAt = 0, englishAt = 0;
    const std::vector<HeaderItem> items = HeaderItems(header);
    for (size_t position = 0; position < items.size(); ++position) {
        const std::string& tag = items[position].Token;
        if (!items[position].Weight) continue;  // a malformed entry counts for nothing
        const int weight = *items[position].Weight;
        const bool chinese = tag == "zh" || tag.rfind("zh-", 0) == 0;
        const bool english = tag == "en" || tag.rfind("en-", 0) == 0 || tag == "*";
        // The strict comparison keeps the earliest of equally weighted tags and never records a
        // weight of zero.
        if (chinese && weight > chineseWeight) {
            chineseWeight = weight;
            chineseAt = position;
        } else if (english && weight > englishWeight) {
            englishWeight = weight;
            englishAt = position;
        }
    }
    // For "en, zh" the weights tie with positions 0 and 1, so English wins; "zh, en" gives
    // Chinese.
    const bool chinese = chineseWeight > englishWeight ||
                         (chineseWeight > 0 && chineseWeight == englishWeight && chineseAt < englishAt);
    return chinese ? Language::Chinese : Language::English;
}

const char* LanguageTag(Language language) { return language == Language::Chinese ? "zh-CN" : "en-US"; }

}  // namespace pellor::line::view
