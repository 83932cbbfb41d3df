// The program's texts in US English and Simplified Chinese, found by number
// in the language in force. Both the update logic and the window load their
// texts here, which is why it sits below the Qt layer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellor {

enum class Language : int {
    English = 1033,
    Chinese = 2052,
};

// The locale variables that decide the language; an unset one is nullopt.
struct LocaleEnvironment {
    std::optional<std::string> Language;  // LANGUAGE
    std::optional<std::string> LcAll;     // LC_ALL
    std::optional<std::string> LcMessages;
    std::optional<std::string> Lang;
};

LocaleEnvironment ReadLocaleEnvironment();

// The system's default language comes from LANG; the user's from the first
// of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set. Only where the default
// is Chinese or English does the user's choice count; elsewhere English.
Language SelectLanguage(const LocaleEnvironment& environment);

// Windows' rule on its language numbers: only where the system's default
// language is Chinese (0x0804) or US English (0x0409) does the user's
// interface language count; elsewhere English.
Language SelectLanguageFromIds(uint16_t systemDefault, uint16_t userInterface);

// The language this system and user ask for, by the rule of the platform:
// the locale variables on POSIX, the language numbers on Windows.
Language SystemLanguage();

// Fixed once at start-up; English until then.
void SetLanguageInForce(Language language);
Language LanguageInForce();

// Texts by number in both languages, read from the text files' form:
// `1106 "File length: "` a line. The window's table is the engine's; a
// program with texts of its own keeps a table of its own.
class TextTable {
public:
    TextTable(std::string_view english, std::string_view chinese);

    // Nothing when that language has none (no fall-back to the other).
    std::optional<std::string> Load(int number, Language language) const;
    // In the language in force; empty where there is none. The view stays
    // valid for the table's life.
    std::string Text(int number) const;
    std::string_view View(int number) const;

private:
    const std::map<int, std::string>& Of(Language language) const;

    std::map<int, std::string> English;
    std::map<int, std::string> Chinese;
};

// The text of that number in the given language, nothing when that language
// has none (no fall-back to the other language).
std::optional<std::string> LoadText(int number, Language language);
std::optional<std::string> LoadText(int number);

// The text, or an empty string where there is none.
std::string Text(int number);
// The same without a copy, for a line put together once per block; it stays
// valid for the program's life.
std::string_view TextView(int number);

}  // namespace pellor
