/*
 * Checks the rules that derive archive names, destinations and relative names from Windows paths.
 * The paths are made-up strings, and nothing is created on disk. Where a function can refuse, its
 * bool is checked as well as the name it gives.
 */
#include "HostPaths.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(HostPaths, StandardArchiveLiesBesideTheFolderNamedAfterIt) {
    // Only the last extension goes: "photos.2020" gives "photos.zip", so "photos" and
    // "photos.2020" in one folder share an archive name.
    struct { const wchar_t *folder, *archive; } cases[] = {
        {L"C:\\data\\photos", L"C:\\data\\photos.zip"},
        {L"C:\\data\\photos.2020", L"C:\\data\\photos.zip"},  // the library drops the extension
        {L"Z:\\tmp\\Überblick", L"Z:\\tmp\\Überblick.zip"},
    };
    for (const auto &c : cases) {
        std::wstring archive;
        ASSERT_TRUE(HostPaths::StandardArchiveBeside(c.folder, archive)) << test::Narrow(c.folder);
        EXPECT_WEQ(archive, c.archive);
    }
    std::wstring archive;
    EXPECT_FALSE(HostPaths::StandardArchiveBeside(L"C:\\data\\.config", archive));  // would be .zip
    // A drive root has no name from which to form an archive's.
    EXPECT_FALSE(HostPaths::StandardArchiveBeside(L"C:\\", archive));
    // A single component of 300 characters is over the 255 that Windows file systems allow; the
    // deep path below is longer in all, but its components have 200 each.
    EXPECT_FALSE(HostPaths::StandardArchiveBeside(L"C:\\" + std::wstring(300, L'a'), archive));
    // Past MAX_PATH, within the system's limits: named as a short one is.
    std::wstring deep = L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b');
    ASSERT_TRUE(HostPaths::StandardArchiveBeside(deep + L"\\photos.2020", archive));
    EXPECT_WEQ(archive, deep + L"\\photos.zip");
}

TEST(HostPaths, DefaultsForKxArchivesAndDestinations) {
    // Unlike the standard archive's name, the KX name keeps ".2020" and appends its extension.
    EXPECT_WEQ(HostPaths::KxArchiveBeside(L"C:\\data\\photos.2020"), L"C:\\data\\photos.2020.kx");
    EXPECT_WEQ(HostPaths::DefaultDestinationFor(L"C:\\a\\photos.kx"), L"C:\\a\\photos");
    EXPECT_WEQ(HostPaths::DefaultDestinationFor(L"C:\\a\\photos.2020.zip"), L"C:\\a\\photos.2020");
    // Without an extension to drop, the destination would be the archive's own path, so
    // ".unpacked" is added. The dot in "a.b" belongs to a folder, and a leading dot starts no
    // extension.
    EXPECT_WEQ(HostPaths::DefaultDestinationFor(L"C:\\a.b\\photos"), L"C:\\a.b\\photos.unpacked");
    EXPECT_WEQ(HostPaths::DefaultDestinationFor(L"C:\\a\\.hidden"), L"C:\\a\\.hidden.unpacked");
}

TEST(HostPaths, TrailingSeparatorsGoButRootsStay) {
    EXPECT_WEQ(HostPaths::TrimTrailingSeparators(L"C:\\data\\\\"), L"C:\\data");
    EXPECT_WEQ(HostPaths::TrimTrailingSeparators(L"C:\\data/"), L"C:\\data");
    // The root keeps its separator because "C:" alone means the current folder on that drive.
    EXPECT_WEQ(HostPaths::TrimTrailingSeparators(L"C:\\"), L"C:\\");
    EXPECT_WEQ(HostPaths::TrimTrailingSeparators(L"\\"), L"\\");
}

TEST(HostPaths, InsideAndRelativeIgnoreCase) {
    EXPECT_TRUE(HostPaths::IsInsideOrSame(L"C:\\Data", L"c:\\DATA\\x.kx"));
    EXPECT_TRUE(HostPaths::IsInsideOrSame(L"C:\\Data\\", L"C:\\Data"));
    // A shared beginning is not enough: "Database.kx" starts with "Data", but no separator follows
    // it.
    EXPECT_FALSE(HostPaths::IsInsideOrSame(L"C:\\Data", L"C:\\Database.kx"));
    EXPECT_FALSE(HostPaths::IsInsideOrSame(L"C:\\Data", L"C:\\Data.kx"));
    EXPECT_TRUE(HostPaths::IsInsideOrSame(L"C:\\", L"C:\\x.kx"));

    EXPECT_WEQ(HostPaths::RelativeName(L"C:\\Data", L"c:\\data\\sub\\a.txt"), L"sub\\a.txt");
    EXPECT_WEQ(HostPaths::RelativeName(L"C:\\Data\\", L"C:\\Data\\a.txt"), L"a.txt");
    // A path outside the folder comes back whole.
    EXPECT_WEQ(HostPaths::RelativeName(L"C:\\Data", L"C:\\Other\\a.txt"), L"C:\\Other\\a.txt");
    EXPECT_TRUE(HostPaths::SamePath(L"C:\\A\\b.zip", L"c:\\a\\B.ZIP"));
    EXPECT_FALSE(HostPaths::SamePath(L"C:\\A\\b.zip", L"C:\\A\\b.zip2"));
}

TEST(HostPaths, FoldersFinalComponentsAndJoins) {
    EXPECT_WEQ(HostPaths::FolderOf(L"C:\\data\\photos.zip"), L"C:\\data");
    EXPECT_WEQ(HostPaths::FolderOf(L"C:\\photos.zip"), L"C:\\");
    // The final separator is ignored first, so the result is the parent of "sub", not "sub"
    // itself.
    EXPECT_WEQ(HostPaths::FolderOf(L"C:\\data\\sub\\"), L"C:\\data");
    EXPECT_WEQ(HostPaths::FinalComponent(L"C:\\data\\photos\\"), L"photos");
    EXPECT_WEQ(HostPaths::FinalComponent(L"C:\\data\\photos.2020.kx"), L"photos.2020.kx");
    EXPECT_WEQ(HostPaths::FinalComponent(L"C:\\"), L"");
    EXPECT_WEQ(HostPaths::Joined(L"C:\\data", L"a.kx"), L"C:\\data\\a.kx");
    EXPECT_WEQ(HostPaths::Joined(L"C:\\", L"a.kx"), L"C:\\a.kx");
}

}  // namespace
