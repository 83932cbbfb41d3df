// The locale variables that pick the language on POSIX.
#include <gtest/gtest.h>

#include <cstdlib>

#include "text_table.h"

namespace pellor {
namespace {

TEST(ReadLocaleEnvironment, ReadsEachVariableIntoItsField) {
    ::setenv("LANGUAGE", "a", 1);
    ::setenv("LC_ALL", "b", 1);
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "d", 1);
    const LocaleEnvironment environment = ReadLocaleEnvironment();
    EXPECT_EQ(environment.Language, "a");
    EXPECT_EQ(environment.LcAll, "b");
    EXPECT_EQ(environment.LcMessages, std::nullopt);
    EXPECT_EQ(environment.Lang, "d");
}

}  // namespace
}  // namespace pellor
