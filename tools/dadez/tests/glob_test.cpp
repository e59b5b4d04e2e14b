#include "Glob.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(Glob, StarsQuestionMarksAndCase) {
    struct { const wchar_t *pattern, *name; bool matches; } cases[] = {
        {L"*.tmp", L"a.tmp", true},
        {L"*.tmp", L"A.TMP", true},
        {L"*.tmp", L"a.tmp.txt", false},
        {L"*.tmp", L"dir\\a.tmp", false},      // * stays in one component
        {L"**.tmp", L"dir\\a.tmp", true},      // ** crosses separators
        {L"docs\\**", L"docs\\a\\b.txt", true},
        {L"docs\\**\\b.txt", L"docs\\a\\c\\b.txt", true},
        {L"docs\\**\\b.txt", L"other\\a\\b.txt", false},
        {L"?.txt", L"a.txt", true},
        {L"?.txt", L"ab.txt", false},
        {L"a?b", L"a\\b", false},             // ? is never a separator
        {L"docs/*.md", L"docs\\x.md", true},  // slashes read as backslashes
        {L"*", L"", true},
        {L"", L"", true},
        {L"x", L"", false},
        {L"ÜBER*", L"überblick", true},      // case ignored beyond ASCII
        {L"*a*a*a*a*a*b", L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Glob::Matches(c.pattern, c.name), c.matches)
            << test::Narrow(c.pattern) << " vs " << test::Narrow(c.name);
}

TEST(Glob, SkipRuleCoversComponentsAndLeadingFolders) {
    std::vector<std::wstring> patterns = {L"*.tmp", L"cache", L"docs\\old"};
    struct { const wchar_t *name; bool skipped; } cases[] = {
        {L"a.tmp", true},
        {L"deep\\down\\b.TMP", true},
        {L"cache\\x.bin", true},            // a folder named cache at the top
        {L"src\\cache\\x.bin", true},       // and at any depth
        {L"src\\cache", true},              // the folder itself
        {L"src\\cache\\", true},            // a directory entry's name
        {L"src\\cached\\x.bin", false},
        {L"docs\\old\\a.txt", true},        // anchored pattern covers what lies below
        {L"docs\\older\\a.txt", false},
        {L"x\\docs\\old\\a.txt", false},    // anchored at the start
        {L"docs/old/a.txt", true},
        {L"readme.txt", false},
        {L"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Glob::ShouldSkip(patterns, c.name), c.skipped) << test::Narrow(c.name);
    EXPECT_FALSE(Glob::ShouldSkip({}, L"a.tmp"));
}

}  // namespace
