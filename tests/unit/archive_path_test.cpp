/*
 * Checks two rules that derive a path from a folder's path: the archive beside the folder, where
 * .zip takes the place of the last component's extension, and the base folder, a full path that
 * ends in a backslash. Each case passes a path and an output string and looks at the returned flag
 * and, where it succeeds, at the text. Long paths try both sides of the length limits.
 */
#include "api/ArchivePath.h"
#include "TestSupport.h"

namespace {

// After a final backslash the last component is empty, so the archive of "photos\\" becomes ".zip"
// inside the folder instead of beside it.
TEST(StandardArchivePath, BesideTheFolderNamedAfterIt) {
    struct { const wchar_t *source; const wchar_t *archive; } cases[] = {
        {L"C:\\data\\photos", L"C:\\data\\photos.zip"},
        {L"C:\\data\\photos.2020", L"C:\\data\\photos.zip"},
        {L"C:\\data\\photos\\", L"C:\\data\\photos\\.zip"},
        {L"", L".zip"},
        {L"relative\\dir", L"relative\\dir.zip"},
    };
    for (const auto &c : cases) {
        std::wstring archive;
        ASSERT_TRUE(StandardArchivePathFor(c.source, archive)) << test::Narrow(c.source);
        EXPECT_WEQ(archive, c.archive);
    }
}

TEST(StandardArchivePath, LongPathsWithinTheSystemsLimitsAreNamedWhole) {
    std::wstring archive;
    // Past MAX_PATH: the same rule as for a short path, nothing cut.
    std::wstring deep = L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b') + L"\\photos.2020";
    ASSERT_TRUE(StandardArchivePathFor(deep.c_str(), archive));
    EXPECT_WEQ(archive, L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b') + L"\\photos.zip");
    ASSERT_TRUE(StandardArchivePathFor((L"C:\\" + std::wstring(254, L'a') + L"\\b").c_str(), archive));
    EXPECT_WEQ(archive, L"C:\\" + std::wstring(254, L'a') + L"\\b.zip");
    // Only the system's own limits: 255 units a component, 32,767 in all.
    EXPECT_FALSE(StandardArchivePathFor((L"C:\\" + std::wstring(256, L'a') + L"\\b").c_str(), archive));
    EXPECT_FALSE(StandardArchivePathFor((L"C:\\" + std::wstring(252, L'a')).c_str(), archive));  // 252 + ".zip"
    std::wstring longest = L"C:";
    while (longest.size() < 32800) longest += L"\\" + std::wstring(200, L'a');
    // Each component has 200 units, within the limit for one, so the refusal comes from the whole
    // length.
    EXPECT_FALSE(StandardArchivePathFor(longest.c_str(), archive));
}

TEST(KxBaseFolder, OneBackslashAppendedAndRelativeFoldersMadeFull) {
    std::wstring base;
    ASSERT_TRUE(KxBaseFolderFor(L"C:\\data\\photos", base));
    EXPECT_WEQ(base, L"C:\\data\\photos\\");
    ASSERT_TRUE(KxBaseFolderFor(L"C:\\data\\photos\\", base));
    EXPECT_WEQ(base, L"C:\\data\\photos\\");
    ASSERT_TRUE(KxBaseFolderFor(L"C:\\data/", base));
    EXPECT_WEQ(base, L"C:\\data/\\");  // a final slash does not count as a backslash

    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring expected = current;
    // The current directory ends in a backslash only at the root of a drive.
    if (expected.back() != L'\\') expected += L'\\';
    ASSERT_TRUE(KxBaseFolderFor(L"data", base));
    EXPECT_WEQ(base, expected + L"data\\");
    EXPECT_FALSE(KxBaseFolderFor((L"C:\\" + std::wstring(270, L'x')).c_str(), base));
}

}  // namespace
