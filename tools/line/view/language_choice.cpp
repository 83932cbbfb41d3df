#include "language_choice.h"

#include <optional>
#include <string>

#include "header_list.h"

namespace pellor::line::view {

Language LanguageFromAcceptLanguage(std::string_view header) {
    // The highest weight of each language and where it was first given.
    int chineseWeight = 0, englishWeight = 0;
    size_t chineseAt = 0, englishAt = 0;
    for (size_t position = 0; !header.empty(); ++position) {
        const size_t comma = header.find(',');
        const std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semicolon = item.find(';');
        const std::string tag = Lower(Trimmed(item.substr(0, semicolon)));
        int weight = 1000;
        if (semicolon != std::string_view::npos) {
            const std::optional<int> given = Weight(item.substr(semicolon + 1));
            if (!given) continue;  // a malformed entry counts for nothing
            weight = *given;
        }
        const bool chinese = tag == "zh" || tag.rfind("zh-", 0) == 0;
        const bool english = tag == "en" || tag.rfind("en-", 0) == 0 || tag == "*";
        if (chinese && weight > chineseWeight) {
            chineseWeight = weight;
            chineseAt = position;
        } else if (english && weight > englishWeight) {
            englishWeight = weight;
            englishAt = position;
        }
    }
    const bool chinese = chineseWeight > englishWeight ||
                         (chineseWeight > 0 && chineseWeight == englishWeight && chineseAt < englishAt);
    return chinese ? Language::Chinese : Language::English;
}

const char* LanguageTag(Language language) { return language == Language::Chinese ? "zh-CN" : "en-US"; }

}  // namespace pellor::line::view
