/*
 * Checks the command line parser by giving it argument lists without the program's name and
 * looking at the ok flag, the error text and the options that come back. Tables of cases cover
 * refusals, thread counts and short commands, so a new rule usually means a new row. The usage
 * texts, the reading of pattern files' text and the choice of a pack format are tested directly,
 * without the parser. Sizes are asserted before a vector is indexed where a wrong count would
 * otherwise read past its end.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"

namespace {

using Cli::Command;
using Cli::Format;
using Cli::ParseCommandLine;

TEST(CommandLine, ReadsCommandsOptionsAndPathsInAnyOrder) {
    // Options stand before, between and after the paths, and both spellings of a value are mixed:
    // "--skip=*.tmp" and "--skip" followed by "cache". Paths and patterns must each keep the order
    // in which they were given.
    auto parsed = ParseCommandLine({L"--format", L"kx", L"pack", L"-q", L"C:\\data", L"--skip=*.tmp",
                                    L"D:\\out.kx", L"--skip", L"cache", L"--force"});
    ASSERT_TRUE(parsed.ok) << test::Narrow(parsed.error);
    const Cli::Options &o = parsed.options;
    EXPECT_EQ(o.command, Command::Pack);
    EXPECT_EQ(o.format, Format::Kx);
    ASSERT_EQ(o.paths.size(), 2u);
    EXPECT_WEQ(o.paths[0], L"C:\\data");
    EXPECT_WEQ(o.paths[1], L"D:\\out.kx");
    ASSERT_EQ(o.skipPatterns.size(), 2u);
    EXPECT_WEQ(o.skipPatterns[0], L"*.tmp");
    EXPECT_WEQ(o.skipPatterns[1], L"cache");
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.force);
    EXPECT_FALSE(o.verbose);

    // The word "zip" on the command line selects Format::Standard; there is no format value of
    // that name.
    auto unpack = ParseCommandLine({L"unpack", L"--format=zip", L"-v", L"a.zip"});
    ASSERT_TRUE(unpack.ok);
    EXPECT_EQ(unpack.options.command, Command::Unpack);
    EXPECT_EQ(unpack.options.format, Format::Standard);
    EXPECT_TRUE(unpack.options.verbose);
}

TEST(CommandLine, ListAndTestTakeOneArchiveAndAFormat) {
    auto list = ParseCommandLine({L"list", L"--json", L"--format", L"kx", L"a.zip"});
    ASSERT_TRUE(list.ok) << test::Narrow(list.error);
    EXPECT_EQ(list.options.command, Command::List);
    EXPECT_TRUE(list.options.json);
    EXPECT_EQ(list.options.format, Format::Kx);
    ASSERT_EQ(list.options.paths.size(), 1u);
    EXPECT_WEQ(list.options.paths[0], L"a.zip");
    auto check = ParseCommandLine({L"test", L"-q", L"a.kx"});
    ASSERT_TRUE(check.ok);
    EXPECT_EQ(check.options.command, Command::Test);
    // No --json was given here, so the flag must keep its default.
    EXPECT_FALSE(check.options.json);
}

TEST(CommandLine, ShortUsageIsTwoUsageLinesAndWhereTheRestIs) {
    std::wstring text = Cli::ShortUsageText();
    // Three line breaks are the two usage lines and the closing pointer to --help, each ended by
    // its own break.
    EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), 3);
    // 13 is the length of "usage: dadez " with its final blank; compare gives 0 when the text
    // begins with exactly that.
    EXPECT_EQ(text.compare(0, 13, L"usage: dadez "), 0);
    for (const wchar_t *command : {L"pack", L"unpack", L"list", L"test"})
        EXPECT_NE(text.find(command), std::wstring::npos) << test::Narrow(command);
    // The last 17 characters are "see dadez --help" (16) and the line break, so nothing may follow
    // the pointer.
    EXPECT_EQ(text.substr(text.size() - 17), L"see dadez --help\n");
    // The full text has every command too.
    for (const wchar_t *command : {L"dadez list", L"dadez test", L"--json"})
        EXPECT_NE(Cli::UsageText().find(command), std::wstring::npos) << test::Narrow(command);
}

TEST(CommandLine, ThreadsTakeACountFrom1To16) {
    // The first row has no --threads and expects 0, which therefore means "not given". An explicit
    // 0 is refused in the test of bad usage, so the two cannot be confused. The other rows take
    // both ends of the range, 1 and 16, and both spellings.
    const struct {
        std::vector<std::wstring> arguments;
        unsigned threads;
    } cases[] = {
        {{L"pack", L"a"}, 0},
        {{L"pack", L"--threads", L"1", L"a"}, 1},
        {{L"pack", L"--threads=8", L"a"}, 8},
        {{L"--threads", L"16", L"pack", L"a"}, 16},
    };
    for (const auto &c : cases) {
        auto parsed = ParseCommandLine(c.arguments);
        ASSERT_TRUE(parsed.ok) << test::Narrow(parsed.error);
        EXPECT_EQ(parsed.options.threads, c.threads);
    }
}

TEST(CommandLine, DoubleDashEndsOptions) {
    auto parsed = ParseCommandLine({L"pack", L"--", L"--odd-folder-name"});
    ASSERT_TRUE(parsed.ok);
    // The "--" itself is dropped and is not counted as a path; what follows it is a path even with
    // leading dashes.
    ASSERT_EQ(parsed.options.paths.size(), 1u);
    EXPECT_WEQ(parsed.options.paths[0], L"--odd-folder-name");
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
    // "pack" without a folder is refused on its own, so this shows that --help takes effect before
    // the check for missing paths.
    EXPECT_EQ(ParseCommandLine({L"pack", L"--help"}).options.command, Command::Help);
    EXPECT_EQ(ParseCommandLine({L"-h"}).options.command, Command::Help);
    EXPECT_EQ(ParseCommandLine({L"--version"}).options.command, Command::Version);
    EXPECT_EQ(ParseCommandLine({L"help"}).options.command, Command::Help);
}

TEST(CommandLine, BadUsageIsRefusedWithAReason) {
    // The reason is compared by a part of its text, so the wording around that part may change
    // freely. The thread counts 0 and 17 lie just outside the range and "two" is no number; all
    // get the same reason as a missing count. --skip-from and --only-from are refused under the
    // names --skip and --only, since each pair shares its rule about commands.
    struct Case {
        std::vector<std::wstring> arguments;
        const wchar_t *reasonPart;
    } cases[] = {
        {{}, L"no command"},
        {{L"compress", L"x"}, L"unknown command"},
        {{L"pack"}, L"needs a FOLDER"},
        {{L"unpack"}, L"needs an ARCHIVE"},
        {{L"pack", L"a", L"b", L"c"}, L"too many"},
        {{L"pack", L"--format"}, L"needs a value"},
        {{L"pack", L"--format", L"rar", L"a"}, L"unknown format"},
        {{L"pack", L"--skip"}, L"needs a pattern"},
        {{L"pack", L"--skip="}, L"needs a pattern"},
        {{L"pack", L"--colour", L"a"}, L"unknown option"},
        {{L"pack", L"-q", L"-v", L"a"}, L"exclude each other"},
        {{L"version", L"x"}, L"takes no arguments"},
        {{L"list"}, L"list needs an ARCHIVE"},
        {{L"test", L"a.kx", L"b"}, L"too many"},
        {{L"unpack", L"--json", L"--stdout", L"a", L"b"}, L"--json and --stdout exclude each other"},
        {{L"test", L"--skip", L"*.tmp", L"a.kx"}, L"--skip belongs to"},
        {{L"pack", L"--threads"}, L"--threads needs a count"},
        {{L"pack", L"--threads", L"0", L"a"}, L"--threads needs a count"},
        {{L"pack", L"--threads=17", L"a"}, L"--threads needs a count"},
        {{L"pack", L"--threads=two", L"a"}, L"--threads needs a count"},
        {{L"pack", L"--skip-from"}, L"--skip-from needs a FILE"},
        {{L"list", L"--skip-from", L"f", L"a.kx"}, L"--skip belongs to"},
        {{L"pack", L"--only-from=f", L"a"}, L"--only belongs to"},
        {{L"list", L"--stdout", L"a.kx"}, L"--stdout belongs to 'unpack'"},
        {{L"unpack", L"--stdout", L"a.kx"}, L"needs an ARCHIVE and the NAME"},
        {{L"unpack", L"--stdout", L"--only", L"x", L"a.kx", L"x"}, L"not --only"},
        {{L"p", L"a"}, L"unknown command"},
    };
    for (const Case &c : cases) {
        auto parsed = ParseCommandLine(c.arguments);
        EXPECT_FALSE(parsed.ok) << test::Narrow(c.reasonPart);
        // The error must be filled in as well as ok being false: a refusal with an empty or
        // unrelated text fails here.
        EXPECT_NE(parsed.error.find(c.reasonPart), std::wstring::npos)
            << test::Narrow(parsed.error) << " should mention " << test::Narrow(c.reasonPart);
    }
}

TEST(CommandLine, ShortCommandsAreThoseOfThePeers) {
    struct Case {
        const wchar_t *word;
        Command command;
    } cases[] = {{L"a", Command::Pack}, {L"x", Command::Unpack}, {L"l", Command::List}, {L"t", Command::Test}};
    // One path is enough for all four commands: it is the FOLDER for pack and the ARCHIVE for the
    // others.
    for (const Case &c : cases) {
        auto parsed = ParseCommandLine({c.word, L"a.kx"});
        ASSERT_TRUE(parsed.ok) << test::Narrow(c.word) << ": " << test::Narrow(parsed.error);
        EXPECT_EQ(parsed.options.command, c.command) << test::Narrow(c.word);
    }
}

TEST(CommandLine, PatternFilesAndStandardOutput) {
    auto parsed = ParseCommandLine({L"unpack", L"--skip-from", L"s.txt", L"--only-from=o.txt", L"a.kx"});
    ASSERT_TRUE(parsed.ok) << test::Narrow(parsed.error);
    // This test creates neither s.txt nor o.txt, so the parser has to record the names without
    // needing the files to exist.
    EXPECT_EQ(parsed.options.skipFrom, std::vector<std::wstring>{L"s.txt"});
    EXPECT_EQ(parsed.options.onlyFrom, std::vector<std::wstring>{L"o.txt"});
    auto toStdout = ParseCommandLine({L"x", L"--stdout", L"a.kx", L"sub\\f.bin"});
    ASSERT_TRUE(toStdout.ok) << test::Narrow(toStdout.error);
    EXPECT_TRUE(toStdout.options.toStdout);
    // With --stdout the second path is the name of an entry in the archive, not a destination
    // folder.
    EXPECT_WEQ(toStdout.options.paths[1], L"sub\\f.bin");

    // The third row joins several rules: the byte order mark is dropped, "\r\n" ends a line as
    // "\n" does, the blank line and the "#" line give no pattern, and the last line counts without
    // a break. Two patterns remain from five lines.
    struct Case {
        std::wstring text;
        std::vector<std::wstring> patterns;
    } cases[] = {
        {L"", {}},
        {L"*.tmp\ncache\n", {L"*.tmp", L"cache"}},
        {L"\xFEFF*.tmp\r\n\r\n# a comment\r\ndocs\\old", {L"*.tmp", L"docs\\old"}},
        {L"last line without a break", {L"last line without a break"}},
        {L" spaced name \n", {L" spaced name "}},  // kept as written: names may hold blanks
    };
    for (const Case &c : cases) EXPECT_EQ(Cli::PatternsFromText(c.text), c.patterns) << test::Narrow(c.text);
}

TEST(CommandLine, PackFormatFollowsTheArchiveNameUnlessAsked) {
    // An explicit format wins over the name, and an existing folder wins over its extension:
    // "old.zip" as a folder gives KX. With Auto, a file name ending in neither .zip nor .kx stays
    // unresolved.
    const struct {
        Format requested;
        const wchar_t *archive;  // null: no ARCHIVE
        bool isFolder;
        bool resolved;
        Format format;
    } cases[] = {
        {Format::Auto, nullptr, false, true, Format::Standard},
        {Format::Auto, L"out.ZIP", false, true, Format::Standard},
        {Format::Auto, L"out.kx", false, true, Format::Kx},
        {Format::Auto, L"out\\", true, true, Format::Kx},      // a folder to write in
        {Format::Auto, L"old.zip", true, true, Format::Kx},    // a folder, whatever its name
        {Format::Auto, L"out.tar", false, false, Format::Auto},  // unsaid: --format is asked for
        {Format::Auto, L"out", false, false, Format::Auto},
        {Format::Auto, L"tree.v2", false, false, Format::Auto},
        {Format::Kx, L"out.tar", false, true, Format::Kx},
        {Format::Kx, L"out.zip", false, true, Format::Kx},
        {Format::Standard, L"out.kx", false, true, Format::Standard},
    };
    for (const auto &c : cases) {
        std::wstring archive = c.archive ? c.archive : L"";
        Format format = Format::Auto;
        // A null pointer, not an empty name, says that no ARCHIVE was given; the empty string
        // above only serves the failure message.
        EXPECT_EQ(Cli::ResolvePackFormat(c.requested, c.archive ? &archive : nullptr, c.isFolder, format), c.resolved)
            << test::Narrow(archive);
        // The format is compared only when the call resolved one, so an unresolved case promises
        // nothing about what it leaves there.
        if (c.resolved) {
            EXPECT_EQ(format, c.format) << test::Narrow(archive);
        }
    }
}

TEST(CommandLine, OnlyTakesPatternsForUnpackAndList) {
    auto unpack = ParseCommandLine({L"unpack", L"--only", L"docs", L"a.zip", L"--only=*.txt"});
    ASSERT_TRUE(unpack.ok) << test::Narrow(unpack.error);
    ASSERT_EQ(unpack.options.onlyPatterns.size(), 2u);
    EXPECT_WEQ(unpack.options.onlyPatterns[0], L"docs");
    EXPECT_WEQ(unpack.options.onlyPatterns[1], L"*.txt");
    // a.zip stands between the two --only options and must still be the single path, not taken as
    // a pattern.
    ASSERT_EQ(unpack.options.paths.size(), 1u);
    EXPECT_TRUE(ParseCommandLine({L"list", L"--only", L"a", L"a.zip"}).ok);
    // Both commands get one path and would be accepted without --only, so the refusal comes from
    // the option alone.
    for (const wchar_t *command : {L"pack", L"test"}) {
        auto refused = ParseCommandLine({command, L"--only", L"a", L"x"});
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find(L"--only belongs to 'unpack' and 'list'"), std::wstring::npos);
    }
    // An empty value after "=" and a missing one at the end of the line give the same reason.
    EXPECT_NE(ParseCommandLine({L"unpack", L"--only="}).error.find(L"--only needs a pattern"), std::wstring::npos);
    EXPECT_NE(ParseCommandLine({L"unpack", L"--only"}).error.find(L"--only needs a pattern"), std::wstring::npos);
}

}  // namespace
