/*
 * Turns the two embedded text sources into maps from number to text, and looks texts up in them
 * for the language in force. That language starts as English and is a single program-wide value:
 * SetLanguageInForce changes it, and the lookups that are given no language read it afresh on each
 * call. The selection functions only work out a language from locale variables or Windows ids, so
 * their result has no effect until it is passed to SetLanguageInForce.
 */
#include "text_table.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>

// The two text files, embedded by the build.
extern const std::string_view PellorTextsEnglish;
extern const std::string_view PellorTextsChinese;

namespace pellor {
namespace {

using TextMap = std::map<int, std::string>;

// One entry a line: `1106 "File length: "`. The text is everything between
// the first and the last quote, so spaces at its ends stay visible and kept.
TextMap ParseTexts(std::string_view source) {
    TextMap texts;
    while (!source.empty()) {
        const size_t end = source.find('\n');
        std::string_view line = source.substr(0, end);
        // A last line without a newline is still parsed: end is then npos, so line took all that
        // was left, and the emptied source ends the loop.
        source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        int number = 0;
        const auto [afterNumber, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        // from_chars skips no leading spaces, so an indented entry is dropped like any line that
        // does not start with a number.
        if (error != std::errc()) continue;
        // In `1106 "File length: "` the quotes are at 5 and 19, which leaves 13 characters. Quotes
        // inside the text need no escaping.
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        if (first == std::string_view::npos || last == first || afterNumber > line.data() + first) continue;
        // An empty text stands for no text, as an entry of length 0 does.
        if (last > first + 1) texts[number] = std::string(line.substr(first + 1, last - first - 1));
    }
    return texts;
}

const TextTable& WindowTexts() {
    // Built on the first call and kept until the program exits, which is what lets TextView hand
    // out views.
    static const TextTable table(PellorTextsEnglish, PellorTextsChinese);
    return table;
}

std::atomic<Language> InForce{Language::English};

std::optional<std::string> ReadVariable(const char* name) {
    const char* value = std::getenv(name);
    // The text is copied because a later change to the environment may invalidate getenv's
    // pointer.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// "zh_CN", "zh_CN.UTF-8", "zh_CN@x" and a LANGUAGE list "zh_CN:en_US" all
// name the locale; "zh_CNx" does not.
bool NamesLocale(const std::string& value, std::string_view locale) {
    // A value shorter than the locale compares unequal here, so the index below stays in range.
    if (value.compare(0, locale.size(), locale) != 0) return false;
    if (value.size() == locale.size()) return true;
    const char next = value[locale.size()];
    return next == '.' || next == '@' || next == ':';
}

// An empty variable counts as unset, as it does for the C library.
bool IsSet(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

LocaleEnvironment ReadLocaleEnvironment() {
    LocaleEnvironment environment;
    environment.Language = ReadVariable("LANGUAGE");
    environment.LcAll = ReadVariable("LC_ALL");
    environment.LcMessages = ReadVariable("LC_MESSAGES");
    environment.Lang = ReadVariable("LANG");
    return environment;
}

Language SelectLanguage(const LocaleEnvironment& environment) {
    // LANG is the gate: with de_DE there, LANGUAGE=zh_CN still gives English.
    const bool defaultKeepsChoice = IsSet(environment.Lang) && (NamesLocale(*environment.Lang, "zh_CN") ||
                                                                NamesLocale(*environment.Lang, "en_US"));
    if (!defaultKeepsChoice) return Language::English;
    for (const auto* variable :
         {&environment.Language, &environment.LcAll, &environment.LcMessages, &environment.Lang}) {
        // The first set variable decides alone, even if it names neither language: LANG=zh_CN with
        // LC_ALL=C gives English.
        if (IsSet(*variable)) return NamesLocale(**variable, "zh_CN") ? Language::Chinese : Language::English;
    }
    return Language::English;
}

Language SelectLanguageFromIds(uint16_t systemDefault, uint16_t userInterface) {
    constexpr uint16_t ChineseId = 0x0804;
    constexpr uint16_t EnglishId = 0x0409;
    if (systemDefault != ChineseId && systemDefault != EnglishId) return Language::English;
    return userInterface == ChineseId ? Language::Chinese : Language::English;
}

// Relaxed order is enough, as no other data is published through this value.
void SetLanguageInForce(Language language) { InForce.store(language, std::memory_order_relaxed); }

Language LanguageInForce() { return InForce.load(std::memory_order_relaxed); }

TextTable::TextTable(std::string_view english, std::string_view chinese)
    : English(ParseTexts(english)), Chinese(ParseTexts(chinese)) {}

const std::map<int, std::string>& TextTable::Of(Language language) const {
    return language == Language::Chinese ? Chinese : English;
}

std::optional<std::string> TextTable::Load(int number, Language language) const {
    const TextMap& texts = Of(language);
    const auto found = texts.find(number);
    if (found == texts.end()) return std::nullopt;
    return found->second;
}

std::string TextTable::Text(int number) const { return std::string(View(number)); }

std::string_view TextTable::View(int number) const {
    // A view taken before a language change keeps showing the old language's text.
    const TextMap& texts = Of(LanguageInForce());
    const auto found = texts.find(number);
    return found == texts.end() ? std::string_view() : std::string_view(found->second);
}

std::optional<std::string> LoadText(int number, Language language) {
    return WindowTexts().Load(number, language);
}

std::optional<std::string> LoadText(int number) { return LoadText(number, LanguageInForce()); }

std::string Text(int number) { return WindowTexts().Text(number); }

std::string_view TextView(int number) { return WindowTexts().View(number); }

}  // namespace pellor
