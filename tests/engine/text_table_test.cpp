/*
 * Checks how the program's language is chosen and which text each number gives in that language.
 * SelectLanguage and SelectLanguageFromIds are plain functions of their arguments, tested with
 * tables of cases. LoadText takes the language as an argument and returns an empty optional where
 * there is no text, while Text reads the language in force, which is shared state, and returns an
 * empty string instead. A test that changes that language has to put English back, because the
 * last test expects to start from it.
 */
#include "text_table.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace pellor {
namespace {

using Env = std::optional<std::string>;
// A variable that is not in the environment, as distinct from one set to an empty string; the
// cases below use both.
const Env Unset = std::nullopt;

// One environment and the language it must give. The four variables stand in the order in which
// SelectLanguage's argument is filled. Expected needs the qualified type name because the member
// called Language hides the type inside this struct.
struct LanguageCase {
    const char* Name;
    Env Language, LcAll, LcMessages, Lang;
    pellor::Language Expected;
};

// LANG plays two parts. It is the system's default, which must be zh_CN or en_US for the user's
// choice to count at all, and it is also the last place where that choice is looked for, after
// LANGUAGE, LC_ALL and LC_MESSAGES. With LANG=en_US.UTF-8 and LC_ALL=zh_CN.UTF-8 the result is
// Chinese; with LANG=de_DE.UTF-8 and the same LC_ALL it is English, and so it is with LANG unset.
TEST(SelectLanguage, FollowsTheUserOnlyWhereTheDefaultIsChineseOrEnglish) {
    // The names must match exactly up to an encoding or a modifier: zh_CN.GB18030 and zh_CN@pinyin
    // are Chinese, zh_CNX is not. In a LANGUAGE list the first entry decides, and an empty
    // LANGUAGE is passed over, so the search goes on to the next variable.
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

// The same rule for numeric language ids: the system's id decides whether the user's counts, and
// then only 0x0804 gives Chinese. For example 0x0409 with 0x0804 is Chinese, but 0x0407 with
// 0x0804 is English.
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
        // Shown in hexadecimal so that a failing pair reads like its row in the table.
        SCOPED_TRACE(testing::Message() << std::hex << row.SystemDefault << " / " << row.UserInterface);
        EXPECT_EQ(SelectLanguageFromIds(row.SystemDefault, row.UserInterface), row.Expected);
    }
}

// These texts are joined directly to values, so their end spaces are part of the sentence: "File
// length: ", 300 and " Bytes" make "File length: 300 Bytes". The spacing belongs to each language,
// which is why 1109 begins with a space in English and not in Chinese.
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
        // The optional is compared with the text as it is, so a missing number fails the check
        // here without being dereferenced.
        EXPECT_EQ(LoadText(row.Number, row.In), row.Text);
    }
}

// A text missing in one language is reported as missing, not borrowed from the other: 101 exists
// in Chinese alone. A caller must therefore be ready for an empty result even for a number that is
// in the table.
TEST(LoadText, HasNoFallBackBetweenLanguages) {
    EXPECT_EQ(LoadText(101, Language::Chinese), "关于 Pellor(&A)...");
    EXPECT_EQ(LoadText(101, Language::English), std::nullopt);
    EXPECT_EQ(LoadText(102, Language::English), "Quintar");
    // Numbers with no text in either language: gaps within the table, values just outside a run of
    // texts such as 1099 and 1202, zero, and a negative number, which must also come back empty.
    for (int number : {1021, 1022, 1127, 0, 100, 1099, 1202, -1}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(LoadText(number, Language::English), std::nullopt);
        EXPECT_EQ(LoadText(number, Language::Chinese), std::nullopt);
    }
}

// Number 101 is left out because it has no English text.
TEST(LoadText, EveryNumberInUseHasATextInBothLanguages) {
    const int numbers[] = {102,  1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019,
                           1020, 1023, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108,
                           1109, 1110, 1111, 1112, 1113, 1114, 1115, 1116, 1117, 1118, 1119,
                           1120, 1121, 1122, 1123, 1124, 1125, 1126, 1130, 1200, 1201};
    for (int number : numbers) {
        SCOPED_TRACE(number);
        const auto english = LoadText(number, Language::English);
        const auto chinese = LoadText(number, Language::Chinese);
        // These must be assertions that end the test, since the optionals are dereferenced just
        // below.
        ASSERT_TRUE(english);
        ASSERT_TRUE(chinese);
        EXPECT_FALSE(english->empty());
        EXPECT_FALSE(chinese->empty());
    }
}

// A placeholder present in one language and absent from the other would lose a value or leave a
// bare %1 on the screen. Only presence is compared, so a translation may put the values in another
// order or repeat one.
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

// Every text of the table in both languages, against this copy: a text
// changed, lost, added or with its end spaces gone shows here. Numbers
// outside the copy have no text in either language.
TEST(TextTable, EveryTextInBothLanguages) {
    struct Row {
        int Number;
        const char* English;  // nullptr: none
        const char* Chinese;
    };
    // When a text is added, changed or removed below number 1400, this copy has to change with it;
    // the loops below compare the two in both directions.
    const Row rows[] = {
        {101, nullptr, "关于 Pellor(&A)..."},
        {102, "Quintar", "Quintar"},
        {1010, "Proceduct", "产品选择"},
        {1011, "Comm port", "串口选择"},
        {1012, "Open Comm", "打开串口"},
        {1013, "Close Comm", "关闭串口"},
        {1014, "Get Firmware version", "获取固件版本信息"},
        {1015, "Open Firmware File", "打开固件文件"},
        {1016, "Start Downloading", "开始下载固件"},
        {1017, "About", "关于"},
        {1018, "Exit", "退出"},
        {1019, "Connect Antenna", "连接天线主机"},
        {1020, "Stop downloading", "停止下载"},
        {1023, "Close Firmware File", "关闭固件文件"},
        {1100, "Please open the serial port first!", "请首先打开串口"},
        {1101, "Error", "错误"},
        {1102, "Please open the firmware file first!", "请首先打开固件文件"},
        {1103, "Please select the correct firmware file!", "请选择正确的固件文件"},
        {1104, "Don't turn off the power supply during the system upgrading!",
         "系统在升级的过程中，请勿关闭电源！"},
        {1105, "Warning", "警告"},
        {1106, "File length: ", "文件长度："},
        {1107, " Bytes", " 字节"},
        {1108, "Firmware file: ", "固件文件："},
        {1109, " opened successfully!", "打开成功！"},
        {1110, "Closing the serial port successfully!", "串口关闭成功！"},
        {1111, " Opened succeed, Baud rate:", "打开成功！波特率："},
        {1112, ", Data bit:8, Stop bit:1, odd-even:NONE", "，数据位：8，停止位：1，奇偶校验位：NONE"},
        {1113, "Creating Comm Port listening thread failure!", "创建串口监听线程失败！"},
        {1114, "Unable to open serial port!", "打开串口失败！"},
        {1115, "Antenna system without response...!", "天线主机无响应"},
        {1116, "System upgrade success!!!", "系统升级成功！！！"},
        {1117, "Firmware downloading completion,system is being upgraded...",
         "固件下载完成，系统正在升级......"},
        {1118, "Have been downloaded: ", "已下载完成："},
        {1119, "System synchronization success, start downloading firmware!", "系统同步成功，开始下载固件！"},
        {1120, "CRC check error!", "CRC校验错误！"},
        {1121, "Current Firmware version:", "当前固件版本："},
        {1122, "Antenna is connected succeed!", "天线主机连接成功！"},
        {1123, "Trying to connect to the antenna...", "正在尝试与天线联系！"},
        {1124, "The length of the frimware file is being transmitted. ", "正在传输文件长度"},
        {1125, "Stop download firmware file!", "停止下载固件文件"},
        {1126, "Closing firmware file succeed!", "固件文件关闭成功！"},
        {1130, "The firmware file cannot be read, download stopped!", "无法读取固件文件，下载已停止！"},
        {1200, "Quintar V1.0", "Quintar，版本：V1.0"},
        {1201, "Lindqvar Antenna Systems", "林德瓦天线系统"},
        {1300,
         "The connection to the antenna was lost! Check the cable, then press Close Comm and Open Comm.",
         "与天线主机的连接已断开！请检查线缆，然后点击“关闭串口”和“打开串口”。"},
        {1301, "Unable to open firmware file: ", "无法打开固件文件："},
        {1302, ", reason: ", "，原因："},
        {1303, "not a regular file", "不是普通文件"},
        {1304,
         "Firmware file too large to download (4 GiB or more): ", "固件文件过大（4 GiB 或以上），无法下载："},
        {1305,
         "A firmware download is in progress. Quitting now may leave the unit without working firmware. "
         "Quit anyway?",
         "固件正在下载或升级中，现在退出可能导致设备没有可用的固件。仍要退出吗？"},
        {1306,
         "The firmware file changed during the download; the antenna was not told the image is complete. "
         "Open the file and download again.",
         "固件文件在下载过程中被改动，未通知天线固件已完整。请重新打开文件并再次下载。"},
    };
    // Indexes the copy by number. The map holds pointers into rows, so rows must outlive it, and
    // if a number stood twice the later row would be the one compared.
    std::map<int, const Row*> copy;
    for (const Row& row : rows) copy[row.Number] = &row;
    // The window's texts to the letter; from 1400 on (port causes and
    // pellor-flash, whose own tests read them) each text in both languages.
    constexpr int FirstOtherText = 1400;
    // Here only presence is compared: a number has a text in both languages or in neither. The
    // counter is an int, so it can pass 0xFFFF and end the loop, which a 16-bit counter could not.
    for (int number = FirstOtherText; number <= 0xFFFF; ++number)
        ASSERT_EQ(LoadText(number, Language::English).has_value(),
                  LoadText(number, Language::Chinese).has_value())
            << number;
    // Goes through every number below 1400, not just those in the copy, so that a text added to
    // the table without a row here fails as well.
    for (int number = 0; number < FirstOtherText; ++number) {
        const auto found = copy.find(number);
        const char* english = found == copy.end() ? nullptr : found->second->English;
        const char* chinese = found == copy.end() ? nullptr : found->second->Chinese;
        // Turns a null pointer into an empty optional before any string is made from it, because
        // building a std::string from a null pointer is undefined behaviour.
        const auto expect = [](const char* text) {
            return text ? std::optional<std::string>(text) : std::optional<std::string>();
        };
        ASSERT_EQ(LoadText(number, Language::English), expect(english)) << number;
        ASSERT_EQ(LoadText(number, Language::Chinese), expect(chinese)) << number;
    }
}

// Text follows a change of language at once, with no step in between, and gives an empty string
// where LoadText has nothing: 101 in English, 1127 in both languages. The first check holds only
// if the tests run before this one have left English in force.
TEST(Text, FollowsTheLanguageInForce) {
    EXPECT_EQ(LanguageInForce(), Language::English);
    EXPECT_EQ(Text(1101), "Error");
    EXPECT_EQ(Text(101), "");
    SetLanguageInForce(Language::Chinese);
    EXPECT_EQ(Text(1101), "错误");
    EXPECT_EQ(Text(101), "关于 Pellor(&A)...");
    EXPECT_EQ(Text(1127), "");
    // Besides checking the way back, this leaves English in force for the tests that follow.
    SetLanguageInForce(Language::English);
    EXPECT_EQ(Text(1020), "Stop downloading");
}

}  // namespace
}  // namespace pellor
