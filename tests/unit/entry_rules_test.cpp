// The rules both extractors apply before anything is created for an entry.
#include "extract/EntryExtraction.h"
#include "pack/WriterPaths.h"
#include "TestSupport.h"

namespace {

using test::TempDir;

struct NameCase {
    const wchar_t *name;
    OutputCheck expected;
};

TEST(CheckOutputPath, HostileNamesAreRefusedAndOrdinaryOnesStayInside) {
    TempDir dir;
    std::wstring destination = dir / L"out";
    const NameCase cases[] = {
        {L"a.txt", OutputCheck::Inside},
        {L"a\\b\\c.txt", OutputCheck::Inside},
        {L"folder\\", OutputCheck::Inside},
        {L"...", OutputCheck::DotsAndBlanks},         // dots only: the system may read it as ".."
        {L".hidden", OutputCheck::Inside},
        {L"a\\.\\b", OutputCheck::Inside},
        {L"x.", OutputCheck::TrailingDotOrBlank},  // the system would drop the dot and write out\\x
        {L"draft ", OutputCheck::TrailingDotOrBlank},
        {L"sub.\\x", OutputCheck::TrailingDotOrBlank},
        {L"sub \\x", OutputCheck::TrailingDotOrBlank},
        {L"a\\.\\b.txt", OutputCheck::Inside},       // "." alone is the folder itself, not a trailing dot
        {L" lead", OutputCheck::Inside},             // leading blanks are kept
        {L"a?b", OutputCheck::ForbiddenCharacter},
        {L"a\\b*", OutputCheck::ForbiddenCharacter},
        {L"x<y>z", OutputCheck::ForbiddenCharacter},
        {L"say \"hi\"", OutputCheck::ForbiddenCharacter},
        {L"a|b", OutputCheck::ForbiddenCharacter},
        {L"tab\there", OutputCheck::ForbiddenCharacter},
        {L"\u0444\u0430\u0439\u043B", OutputCheck::Inside},
        {L"..\\x", OutputCheck::DotDotComponent},
        {L"a\\..\\..\\x", OutputCheck::DotDotComponent},
        {L"a\\..", OutputCheck::DotDotComponent},
        {L"\\x", OutputCheck::Inside},           // joined to the destination: out\\x is out\x
        {L"\\\\server\\share\\x", OutputCheck::Inside},  // the doubled separators collapse
        {L"C:\\x", OutputCheck::DriveOrColon},
        {L"C:x", OutputCheck::DriveOrColon},
        {L"a:b", OutputCheck::DriveOrColon},          // a stream of file a
        {L"\\\\?\\C:\\x", OutputCheck::DriveOrColon},
        {L".. \\x", OutputCheck::DotsAndBlanks},       // ".. " is ".." to the system
        {L".. .\\x", OutputCheck::DotsAndBlanks},
        {L"CON", OutputCheck::DeviceName},
        {L"nul", OutputCheck::DeviceName},
        {L"sub\\COM1.txt", OutputCheck::DeviceName},
        {L"lpt9", OutputCheck::DeviceName},
        {L"", OutputCheck::EmptyName},
        {L"COM\u00B9", OutputCheck::DeviceName},
        {L"lpt\u00B2.txt", OutputCheck::DeviceName},
        {L"a\\Com\u00B3.tar.gz", OutputCheck::DeviceName},
        {L"COM\u2074", OutputCheck::Inside},  // only superscripts one to three are reserved
        {L"LPT\u00B9\u00B9", OutputCheck::Inside},
        {L" ", OutputCheck::TrailingDotOrBlank},  // the system would drop the blank: the destination itself
        {L"conference.txt", OutputCheck::Inside},
        {L"COM10", OutputCheck::Inside},
    };
    for (const NameCase &c : cases) {
        std::wstring output;
        EXPECT_EQ(static_cast<int>(CheckOutputPath(destination, c.name, output)),
                  static_cast<int>(c.expected))
            << "name: " << test::Narrow(c.name);
        // The writers leave out what these rules refuse on the name alone, for
        // the same reason, and nothing else.
        bool byName = c.expected != OutputCheck::Inside && c.expected != OutputCheck::Outside;
        std::wstring why = WriterPaths::WhyNotRestorable(c.name);
        EXPECT_EQ(!why.empty(), byName) << "name: " << test::Narrow(c.name);
        if (byName) {
            EXPECT_NE(why.find(DescribeOutputCheck(c.expected)), std::wstring::npos) << test::Narrow(why);
        }
    }
}

TEST(CheckOutputPath, OnlyTheSystemsLimitsRefuseALongPath) {
    TempDir dir;
    std::wstring output;
    std::wstring component(200, L'd');
    struct { std::wstring name; OutputCheck expected; } cases[] = {
        {std::wstring(255, L'n'), OutputCheck::Inside},                       // the longest component
        {std::wstring(256, L'n'), OutputCheck::ComponentTooLong},
        {component + L"\\" + component + L"\\" + component, OutputCheck::Inside},  // past MAX_PATH
        {L"a\\" + std::wstring(256, L'n') + L"\\b", OutputCheck::ComponentTooLong},
        {std::wstring(), OutputCheck::Inside},                                // filled in below
    };
    // A path of 32,768 units in components of 200.
    std::wstring longest;
    while (dir.path().size() + 1 + longest.size() <= 32767) longest += component + L"\\";
    cases[4].name = longest + L"f";
    cases[4].expected = OutputCheck::PathTooLong;
    for (const auto &c : cases) {
        EXPECT_EQ(CheckOutputPath(dir.path(), c.name, output), c.expected) << c.name.size();
        EXPECT_WEQ(output, dir.path() + L"\\" + c.name);  // joined whole, never cut
    }

    std::wstring withSlash;
    CheckOutputPath(dir.path() + L"\\", L"a", withSlash);
    CheckOutputPath(dir.path(), L"a", output);
    EXPECT_WEQ(withSlash, output);
}

TEST(EntryAttributes, OnlyRealAttributeBitsReachCreateFile) {
    struct { unsigned long external; DWORD file; DWORD folder; } cases[] = {
        {0, FILE_ATTRIBUTE_NORMAL, 0},
        {0xFFFFFFFFul, FILE_ATTRIBUTE_NORMAL, 0},
        {0x20, 0x20, 0x20},
        {0x21, 0x21, 0x21},
        {0x81A40000ul, FILE_ATTRIBUTE_NORMAL, 0},            // Unix -rw-r--r--, no DOS bits
        {0x81A40020ul, 0x20, 0x20},
        {0x41ED0010ul, FILE_ATTRIBUTE_NORMAL, 0x10},         // Unix folder
        {0x40000000ul | 0x20000000ul | 0x04000000ul | 0x2, 0x2, 0x2},  // overlapped, no-buffering, delete-on-close
        {0x4000, FILE_ATTRIBUTE_NORMAL, 0},                  // encrypted is not ours to ask for
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileAttributesForCreate(c.external), c.file) << std::hex << c.external;
        EXPECT_EQ(FolderAttributesToSet(c.external), c.folder) << std::hex << c.external;
    }
}

TEST(EntryNames, DotDotComponentsAnywhere) {
    EXPECT_TRUE(HasDotDotComponent(L".."));
    EXPECT_TRUE(HasDotDotComponent(L"..\\a"));
    EXPECT_TRUE(HasDotDotComponent(L"a\\..\\b"));
    EXPECT_TRUE(HasDotDotComponent(L"a\\.."));
    EXPECT_FALSE(HasDotDotComponent(L"a..b\\..c\\d.."));
    EXPECT_FALSE(HasDotDotComponent(L"..."));
}

}  // namespace
