#include "text_table.h"

#include <gtest/gtest.h>

namespace pellor {
namespace {

using Env = std::optional<std::string>;
const Env Unset = std::nullopt;

struct LanguageCase {
    const char* Name;
    Env Language, LcAll, LcMessages, Lang;
    pellor::Language Expected;
};

TEST(SelectLanguage, FollowsTheUserOnlyWhereTheDefaultIsChineseOrEnglish) {
    const LanguageCase cases[] = {
        {"nothing set", Unset, Unset, Unset, Unset, Language::English},
        {"Chinese default", Unset, Unset, Unset, "zh_CN.UTF-8", Language::Chinese},
        {"English default", Unset, Unset, Unset, "en_US.UTF-8", Language::English},
        {"bare zh_CN", Unset, Unset, Unset, "zh_CN", Language::Chinese},
        {"zh_CN in another encoding", Unset, Unset, Unset, "zh_CN.GB18030", Language::Chinese},
        {"zh_CN with a modifier", Unset, Unset, Unset, "zh_CN@pinyin", Language::Chinese},
        {"not a zh_CN suffix", Unset, Unset, Unset, "zh_CNX", Language::English},
        {"Taiwan is not zh_CN", Unset, Unset, Unset, "zh_TW.UTF-8", Language::English},
        {"C locale", Unset, Unset, Unset, "C", Language::English},
        {"LC_MESSAGES picks Chinese", Unset, Unset, "zh_CN.UTF-8", "en_US.UTF-8", Language::Chinese},
        {"LC_ALL picks Chinese", Unset, "zh_CN.UTF-8", Unset, "en_US.UTF-8", Language::Chinese},
        {"LC_ALL before LC_MESSAGES", Unset, "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::English},
        {"LANGUAGE before all", "en_US", "zh_CN.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::English},
        {"LANGUAGE list", "zh_CN:en_US", Unset, Unset, "en_US.UTF-8", Language::Chinese},
        {"empty LANGUAGE counts as unset", "", Unset, Unset, "zh_CN.UTF-8", Language::Chinese},
        {"third user language gives English", Unset, "de_DE.UTF-8", Unset, "zh_CN.UTF-8", Language::English},
        {"German default overrides", Unset, "zh_CN.UTF-8", Unset, "de_DE.UTF-8", Language::English},
        {"British default is not 1033", Unset, "zh_CN.UTF-8", Unset, "en_GB.UTF-8", Language::English},
        {"no default language", "zh_CN", "zh_CN.UTF-8", Unset, Unset, Language::English},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(SelectLanguage({row.Language, row.LcAll, row.LcMessages, row.Lang}), row.Expected);
    }
}

TEST(SelectLanguageFromIds, FollowsTheUserOnlyWhereTheSystemIsChineseOrEnglish) {
    struct Row {
        uint16_t SystemDefault;
        uint16_t UserInterface;
        Language Expected;
    };
    const Row rows[] = {
        {0x0804, 0x0804, Language::Chinese},
        {0x0409, 0x0804, Language::Chinese},
        {0x0804, 0x0409, Language::English},
        {0x0804, 0x0404, Language::English},  // Traditional Chinese (Taiwan) is not zh-CN
        {0x0804, 0x0C04, Language::English},  // nor is Hong Kong's
        {0x0407, 0x0804, Language::English},  // a German system gives English whatever the user's
        {0x0409, 0x0409, Language::English},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.SystemDefault << " / " << row.UserInterface);
        EXPECT_EQ(SelectLanguageFromIds(row.SystemDefault, row.UserInterface), row.Expected);
    }
}

TEST(LoadText, KeepsSpacesAtEitherEnd) {
    struct Row {
        int Number;
        Language In;
        const char* Text;
    };
    const Row rows[] = {
        {1106, Language::English, "File length: "},
        {1107, Language::English, " Bytes"},
        {1108, Language::English, "Firmware file: "},
        {1109, Language::English, " opened successfully!"},
        {1111, Language::English, " Opened succeed, Baud rate:"},
        {1118, Language::English, "Have been downloaded: "},
        {1124, Language::English, "The length of the frimware file is being transmitted. "},
        {1104, Language::English, "Don't turn off the power supply during the system upgrading!"},
        {1107, Language::Chinese, " 字节"},
        {1109, Language::Chinese, "打开成功！"},
        {1111, Language::Chinese, "打开成功！波特率："},
        {1112, Language::Chinese, "，数据位：8，停止位：1，奇偶校验位：NONE"},
        {1117, Language::Chinese, "固件下载完成，系统正在升级......"},
        {1200, Language::Chinese, "Quintar，版本：V1.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Number);
        EXPECT_EQ(LoadText(row.Number, row.In), row.Text);
    }
}

TEST(LoadText, HasNoFallBackBetweenLanguages) {
    EXPECT_EQ(LoadText(101, Language::Chinese), "关于 Pellor(&A)...");
    EXPECT_EQ(LoadText(101, Language::English), std::nullopt);
    EXPECT_EQ(LoadText(102, Language::English), "Quintar");
    for (int number : {1021, 1022, 1127, 0, 100, 1099, 1202, -1}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(LoadText(number, Language::English), std::nullopt);
        EXPECT_EQ(LoadText(number, Language::Chinese), std::nullopt);
    }
}

TEST(LoadText, EveryNumberInUseHasATextInBothLanguages) {
    const int numbers[] = {102,  1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019,
                           1020, 1023, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108,
                           1109, 1110, 1111, 1112, 1113, 1114, 1115, 1116, 1117, 1118, 1119,
                           1120, 1121, 1122, 1123, 1124, 1125, 1126, 1130, 1200, 1201};
    for (int number : numbers) {
        SCOPED_TRACE(number);
        const auto english = LoadText(number, Language::English);
        const auto chinese = LoadText(number, Language::Chinese);
        ASSERT_TRUE(english);
        ASSERT_TRUE(chinese);
        EXPECT_FALSE(english->empty());
        EXPECT_FALSE(chinese->empty());
    }
}

TEST(LoadText, EveryOpenFailureTextHasBothLanguagesAndTheSamePlaceholders) {
    for (int number = 1400; number <= 1417; ++number) {
        SCOPED_TRACE(number);
        const auto english = LoadText(number, Language::English);
        const auto chinese = LoadText(number, Language::Chinese);
        ASSERT_TRUE(english);
        ASSERT_TRUE(chinese);
        for (const char* placeholder : {"%1", "%2"})
            EXPECT_EQ(english->find(placeholder) == std::string::npos,
                      chinese->find(placeholder) == std::string::npos)
                << placeholder;
    }
}

TEST(Text, FollowsTheLanguageInForce) {
    EXPECT_EQ(LanguageInForce(), Language::English);
    EXPECT_EQ(Text(1101), "Error");
    EXPECT_EQ(Text(101), "");
    SetLanguageInForce(Language::Chinese);
    EXPECT_EQ(Text(1101), "错误");
    EXPECT_EQ(Text(101), "关于 Pellor(&A)...");
    EXPECT_EQ(Text(1127), "");
    SetLanguageInForce(Language::English);
    EXPECT_EQ(Text(1020), "Stop downloading");
}

}  // namespace
}  // namespace pellor
