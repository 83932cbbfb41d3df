/*
 * Turns text numbers, and the keys that stand for states and results, into words in the language
 * asked for. The three key functions share KeyText, which adds a key's place in its array to the
 * first number of a run in ViewText, so the arrays and that enum must keep the same order.
 */
#include "view_texts.h"

#include <array>
#include <string_view>

// The two text files, embedded by the build.
extern const std::string_view PellorViewTextsEnglish;
extern const std::string_view PellorViewTextsChinese;

namespace pellor::line::view {
namespace {

// Built at the first call, so nothing is loaded at program start; C++ lets one thread build it
// while others wait.
const TextTable& ViewTexts() {
    static const TextTable table(PellorViewTextsEnglish, PellorViewTextsChinese);
    return table;
}

// keys[i] has the text number first + i.
template <size_t Count>
std::string KeyText(const std::array<const char*, Count>& keys, int first, const std::string& key,
                    Language language) {
    for (size_t i = 0; i < keys.size(); ++i)
        if (key == keys[i]) return ViewTextIn(first + static_cast<int>(i), language);
    return key;
}

}  // namespace

std::string ViewTextIn(int number, Language language) {
    return ViewTexts().Load(number, language).value_or("");
}

std::string StateText(const std::string& state, Language language) {
    // These fill 1730 to 1734, "confirming" being 1730 + 2 = 1732; 1735 already belongs to the
    // results.
    static const std::array<const char*, 5> keys = {"connecting", "downloading", "confirming", "upgrading",
                                                    "verifying"};
    return KeyText(keys, TextStateConnecting, state, language);
}

std::string ResultText(const std::string& result, Language language) {
    static const std::array<const char*, 4> keys = {"succeeded", "failed", "stopped", "interrupted"};
    return KeyText(keys, TextResultSucceeded, result, language);
}

std::string ReleaseStateText(const std::string& state, Language language) {
    static const std::array<const char*, 3> keys = {"draft", "approved", "retired"};
    return KeyText(keys, TextReleaseDraft, state, language);
}

}  // namespace pellor::line::view
