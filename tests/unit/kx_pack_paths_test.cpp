// How the KX writer resolves paths, names entries and decides what to leave out.
#include "kx/PackPaths.h"
#include "pack/WriterPaths.h"
#include "TestSupport.h"

namespace {

// A null argument selects the archive's own folder, cut after its last separator. A given folder
// gains a backslash only when it ends in neither kind of slash, so "C:/data/" stays unchanged.
TEST(KxBaseFolder, FromTheArchiveOrTheArgumentWithOneSeparator) {
    EXPECT_WEQ(KX::BaseFolderFor(L"C:\\out\\a.kx", nullptr), L"C:\\out\\");
    EXPECT_WEQ(KX::BaseFolderFor(L"C:\\out\\a.kx", L"C:\\data"), L"C:\\data\\");
    EXPECT_WEQ(KX::BaseFolderFor(L"C:\\out\\a.kx", L"C:\\data\\"), L"C:\\data\\");
    EXPECT_WEQ(KX::BaseFolderFor(L"C:\\out\\a.kx", L"C:/data/"), L"C:/data/");
    // An empty argument is not the same as null: the base stays empty and does not fall back to
    // C:\out\.
    EXPECT_WEQ(KX::BaseFolderFor(L"C:\\out\\a.kx", L""), L"");
}

// Takes the base first, whereas LiesInside takes the path first, and drops the relative part
// because these tests need only the verdict.
bool Inside(const std::wstring &base, const std::wstring &path) {
    std::wstring relative;
    return WriterPaths::LiesInside(path, base, relative);
}

TEST(KxResolvePath, ColonMeansAbsoluteEverythingElseJoinsTheBase) {
    EXPECT_WEQ(WriterPaths::Resolve(L"C:\\data\\", L"D:\\x.txt"), L"D:\\x.txt");
    // The separator between the two parts is the one that ends the base.
    EXPECT_WEQ(WriterPaths::Resolve(L"C:\\data\\", L"sub\\x.txt"), L"C:\\data\\sub\\x.txt");
    EXPECT_WEQ(WriterPaths::Resolve(L"", L"x.txt"), L"x.txt");
}

TEST(KxLiesInside, AsciiLettersIgnoreCaseOthersCompareExactly) {
    EXPECT_TRUE(Inside(L"C:\\data\\", L"c:\\DATA\\x.txt"));
    EXPECT_TRUE(Inside(L"", L"anything"));
    // The whole base has to match, so a path that stops partway through it is outside.
    EXPECT_FALSE(Inside(L"C:\\data\\", L"C:\\dat"));
    EXPECT_FALSE(Inside(L"C:\\data\\", L"C:\\other\\x"));
    // Only A-Z fold: Cyrillic capitals are different characters here.
    EXPECT_FALSE(Inside(L"C:\\\u0414\\", L"C:\\\u0434\\x"));
}

TEST(KxFileEntryName, RelativeNamesAndRefusals) {
    // The name is what follows the base once the path is resolved: ".\x.txt" becomes C:\data\x.txt
    // and yields "x.txt", while "..\x.txt" becomes C:\x.txt, which is outside and refused.
    const struct {
        const wchar_t *base;
        const wchar_t *path;
        bool accepted;
        const wchar_t *name;
    } cases[] = {
        {L"C:\\data\\", L"c:\\DATA\\x.txt", true, L"x.txt"},
        {L"C:\\data\\", L"C:\\data\\sub\\y.bin", true, L"sub\\y.bin"},
        {L"C:\\data\\", L".\\x.txt", true, L"x.txt"},
        {L"C:\\data\\", L"sub\\x.txt", true, L"sub\\x.txt"},
        {L"", L"C:\\x.txt", true, L"C:\\x.txt"},  // an empty base keeps the drive
        {L"C:\\data\\", L"..\\x.txt", false, L""},
        {L"C:\\data\\", L"D:\\x.txt", false, L""},
    };
    for (const auto &c : cases) {
        std::wstring name;
        bool accepted = WriterPaths::EntryNameFor(c.base, c.path, name) == WriterPaths::NameRule::Accepted;
        EXPECT_EQ(accepted, c.accepted) << test::Narrow(c.path);
        // The name is compared only on acceptance; after a refusal its content is left open.
        if (c.accepted) {
            EXPECT_WEQ(name, c.name);
        }
    }
}

TEST(KxDirectoryEntryName, RelativePathWithOneFinalBackslash) {
    std::wstring name;
    ASSERT_TRUE(KX::DirectoryEntryName(L"C:\\data\\", L"C:\\data\\a", name));
    EXPECT_WEQ(name, L"a\\");
    // A backslash already at the end is not doubled.
    ASSERT_TRUE(KX::DirectoryEntryName(L"C:\\data\\", L"C:\\data\\a\\b\\", name));
    EXPECT_WEQ(name, L"a\\b\\");
    // The base folder itself leaves nothing to name, so it gets no entry.
    EXPECT_FALSE(KX::DirectoryEntryName(L"C:\\data\\", L"C:\\data\\", name));
    EXPECT_FALSE(KX::DirectoryEntryName(L"C:\\data\\", L"C:\\elsewhere", name));
}

TEST(KxCheckItemToPack, WhatCannotBeStoredWholeIsSkipped) {
    // Both components have 255 characters, the longest accepted; the next path has one of 256.
    std::wstring fits = L"C:\\" + std::wstring(255, L'p') + L"\\" + std::wstring(255, L'p');
    std::wstring component = L"C:\\" + std::wstring(256, L'p');
    // Grows by 201 characters a turn from 2, ending at 32966 after 164 turns. Its components stay
    // at 200, so only the total length can be the reason to skip it.
    std::wstring tooLong = L"C:";
    while (tooLong.size() <= 32767) tooLong += L"\\" + std::wstring(200, L'p');
    // Name length and source size both sit at their largest accepted values, 65535 and 2^32 - 1.
    // The calls below each break a single limit, so the result shows which check answered.
    EXPECT_EQ(KX::CheckItemToPack(fits, 65535, 0xFFFFFFFFull), KX::PackSkip::None);
    EXPECT_EQ(KX::CheckItemToPack(tooLong, 10, 0), KX::PackSkip::PathTooLong);
    EXPECT_EQ(KX::CheckItemToPack(component, 10, 0), KX::PackSkip::ComponentTooLong);
    EXPECT_EQ(KX::CheckItemToPack(fits, 65536, 0), KX::PackSkip::NameTooLong);
    EXPECT_EQ(KX::CheckItemToPack(fits, 10, 0x100000000ull), KX::PackSkip::SourceTooLarge);
}

}  // namespace
