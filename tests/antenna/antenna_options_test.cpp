// The virtual antenna's command line.
#include "antenna_options.h"

#include <gtest/gtest.h>

namespace pellor {
namespace {

// Takes the vector by value so that a test can write the line as a braced list. The views point at
// string literals, which outlive the call.
ParsedOptions Parse(std::vector<std::string_view> args) { return ParseAntennaOptions(args); }

TEST(AntennaOptions, GoodLines) {
    // An empty line is valid: the rate stays unset, which differs from any number given, and a
    // reply is left in one piece.
    const ParsedOptions plain = Parse({});
    ASSERT_TRUE(plain.Options);
    EXPECT_FALSE(plain.Options->BaudRate);
    EXPECT_EQ(plain.Options->SplitPieces, 1u);

    // Mixes the two spellings, a value as the next argument and a value after '=', in one line.
    // The numbers all differ, so a value stored in the wrong field fails a check below. 24 is the
    // highest --split accepted, and --silent-first takes the 0 that --drop-every refuses.
    const ParsedOptions full = Parse({"--ports-dir",
                                      "/tmp/p",
                                      "--com=7",
                                      "--image",
                                      "out.bin",
                                      "--firmware-version",
                                      "0x01020304",
                                      "--baud",
                                      "115200",
                                      "--drop-every",
                                      "3",
                                      "--fail-every=4",
                                      "--corrupt-every",
                                      "5",
                                      "--noise",
                                      "6",
                                      "--split",
                                      "24",
                                      "--silent-first",
                                      "0",
                                      "--hang-up-after",
                                      "9",
                                      "--stray-hash-every",
                                      "8",
                                      "--timing=t.txt",
                                      "--once"});
    // ASSERT rather than EXPECT, because the next line dereferences the optional; on failure the
    // parser's own message is printed.
    ASSERT_TRUE(full.Options) << full.Error;
    const AntennaOptions& o = *full.Options;
    EXPECT_EQ(o.PortsDir, "/tmp/p");
    EXPECT_EQ(o.PortNumber, 7);
    EXPECT_EQ(o.ImagePath, "out.bin");
    EXPECT_EQ(o.FirmwareVersion, 0x01020304u);
    EXPECT_EQ(o.BaudRate, 115200u);
    EXPECT_EQ(o.DropEvery, 3u);
    EXPECT_EQ(o.FailEvery, 4u);
    EXPECT_EQ(o.CorruptEvery, 5u);
    EXPECT_EQ(o.NoiseBytes, 6u);
    EXPECT_EQ(o.SplitPieces, 24u);
    EXPECT_EQ(o.SilentFirst, 0u);
    EXPECT_EQ(o.HangUpAfter, 9u);
    EXPECT_EQ(o.StrayHashEvery, 8u);
    EXPECT_EQ(o.TimingPath, "t.txt");
    EXPECT_TRUE(o.Once);

    // Help is recognised after other switches too, not just as the first argument.
    EXPECT_TRUE(Parse({"--noise", "1", "--help"}).HelpWanted);
    EXPECT_TRUE(Parse({"-h"}).HelpWanted);
    EXPECT_TRUE(Parse({"--version"}).VersionWanted);
    // A following switch is not taken as the value of --version, so this still asks for the
    // program's version.
    EXPECT_TRUE(Parse({"--version", "--noise", "1"}).VersionWanted);

    // With a value, --version is the version the unit reports.
    const ParsedOptions restart = Parse(
        {"--version", "0x203", "--version-after=0x204", "--restart-silence", "5", "--keep-old-version"});
    ASSERT_TRUE(restart.Options) << restart.Error;
    EXPECT_FALSE(restart.VersionWanted);
    EXPECT_EQ(restart.Options->FirmwareVersion, 0x203u);
    EXPECT_EQ(restart.Options->VersionAfter, 0x204u);
    EXPECT_EQ(restart.Options->RestartSilenceSeconds, 5u);
    EXPECT_TRUE(restart.Options->KeepOldVersion);
    // The '=' spelling carries a value as well, here in decimal where the line above used
    // hexadecimal.
    EXPECT_EQ(Parse({"--version=7"}).Options->FirmwareVersion, 7u);
    // Both stay unset when not asked for, so the values seen in restart came from its switches.
    EXPECT_FALSE(plain.Options->VersionAfter);
    EXPECT_FALSE(plain.Options->KeepOldVersion);
}

TEST(AntennaOptions, BadLinesSayWhatIsWrong) {
    // Each row pairs a command line with a piece of the message it must produce. Several sit one
    // past a limit: 25 pieces, port 256, 3601 seconds and 0x100000000, the first value too big for
    // 32 bits. Port 256 comes with --ports-dir, so that the range is at fault and not the missing
    // partner. A lone 0x has no digits and counts as no number.
    const std::pair<std::vector<std::string_view>, const char*> rows[] = {
        {{"--bogus"}, "unknown switch --bogus"},
        {{"extra"}, "unknown switch extra"},
        {{"--baud"}, "--baud needs a value"},
        {{"--baud", "0"}, "--baud takes a whole number from 1"},
        {{"--baud", "fast"}, "not 'fast'"},
        {{"--baud", "-9600"}, "not '-9600'"},
        {{"--baud", "9600x"}, "not '9600x'"},
        {{"--drop-every", "0"}, "--drop-every takes"},
        {{"--split", "25"}, "--split takes a whole number from 1 to 24"},
        {{"--noise", "99999999999"}, "--noise takes"},
        {{"--firmware-version", "0x"}, "not '0x'"},
        {{"--com", "256", "--ports-dir", "d"}, "--com takes a whole number from 1 to 255"},
        {{"--com", "7"}, "--ports-dir and --com go together"},
        {{"--ports-dir", "d"}, "--ports-dir and --com go together"},
        {{"--image="}, "--image needs a non-empty value"},
        {{"--timing", ""}, "--timing needs a non-empty value"},
        {{"--stray-hash-every", "0"}, "--stray-hash-every takes"},
        {{"--once=yes"}, "--once takes no value"},
        {{"--keep-old-version=1"}, "--keep-old-version takes no value"},
        {{"--restart-silence", "3601"}, "--restart-silence takes a whole number from 0 to 3600"},
        {{"--version-after", "0x100000000"}, "--version-after takes"},
    };
    for (const auto& [args, message] : rows) {
        // Names the failing row in the output, since the rows share the same checks.
        SCOPED_TRACE(message);
        const ParsedOptions parsed = Parse(args);
        // A bad line yields neither options nor a help request, so a caller cannot mistake it for
        // either.
        EXPECT_FALSE(parsed.Options);
        EXPECT_FALSE(parsed.HelpWanted);
        // A substring search, so a row can give just the telling part, such as the quoted bad
        // value, and leave out the rest of the sentence.
        EXPECT_NE(parsed.Error.find(message), std::string::npos) << parsed.Error;
    }
}

}  // namespace
}  // namespace pellor
