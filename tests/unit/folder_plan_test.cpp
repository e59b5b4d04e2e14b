// The listed tree the writers walk: every folder's listing, the files in the
// order of a depth-first walk, and the items a writer leaves out not entered.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TestSupport.h"
#include "pack/FileStamp.h"
#include "pack/FolderPlan.h"
#include "pack/WriterPaths.h"

namespace {

bool Pattern(const std::wstring &folder, std::wstring &pattern) {
    pattern = WriterPaths::Child(folder, L"*.*");
    return true;
}
bool Child(const std::wstring &folder, const std::wstring &name, std::wstring &path) {
    path = WriterPaths::Child(folder, name);
    return true;
}
bool NoneLeftOut(const std::wstring &) { return false; }

TEST(FolderPlan, ListsEveryFolderAndTheFilesInWalkOrder) {
    test::TempDir dir;
    ASSERT_TRUE(dir.file(L"t\\a.txt", "a"));
    ASSERT_TRUE(dir.file(L"t\\sub\\b.txt", "bb"));
    ASSERT_TRUE(dir.file(L"t\\sub\\deep\\c.txt", "ccc"));
    ASSERT_TRUE(dir.file(L"t\\.hidden\\d.txt", "d"));
    ASSERT_TRUE(dir.folder(L"t\\empty"));
    std::wstring root = dir / L"t";

    FolderPlan plan;
    plan.build(root, WalkRules{Pattern, Child, NoneLeftOut});
    ASSERT_NE(plan.listingOf(root), nullptr);
    ASSERT_NE(plan.listingOf(root + L"\\sub\\deep"), nullptr);
    ASSERT_NE(plan.listingOf(root + L"\\empty"), nullptr);
    EXPECT_TRUE(plan.listingOf(root + L"\\empty")->listed);
    EXPECT_TRUE(plan.listingOf(root + L"\\empty")->items.empty());
    EXPECT_EQ(plan.listingOf(root + L"\\missing"), nullptr);
    ASSERT_EQ(plan.files().size(), 4u);
    // Each file's index is its place in the walk; a folder's files before its
    // parent's later items, whatever order the system lists them in.
    for (size_t i = 0; i < plan.files().size(); ++i) {
        size_t index = 99;
        ASSERT_TRUE(plan.indexOf(plan.files()[i], index));
        EXPECT_EQ(index, i);
    }
    size_t b = 0, c = 0;
    ASSERT_TRUE(plan.indexOf(root + L"\\sub\\b.txt", b));
    ASSERT_TRUE(plan.indexOf(root + L"\\sub\\deep\\c.txt", c));
    const FolderListing *sub = plan.listingOf(root + L"\\sub");
    ASSERT_NE(sub, nullptr);
    bool fileFirst = sub->items[0].name == L"b.txt";
    EXPECT_EQ(fileFirst, b < c);
    EXPECT_EQ(plan.fileSizes()[c], 3u);

    // The standard writer's rule: names with a leading dot, and all below them, left out.
    FolderPlan standard;
    standard.build(root, WalkRules{Pattern, Child, WriterPaths::IsLeftOut});
    EXPECT_EQ(standard.files().size(), 3u);
    EXPECT_EQ(standard.listingOf(root + L"\\.hidden"), nullptr);
    size_t ignored = 0;
    EXPECT_FALSE(standard.indexOf(root + L"\\.hidden\\d.txt", ignored));
}

TEST(FolderPlan, AFolderThatCannotBeListedIsMarkedSo) {
    FolderPlan plan;
    plan.build(L"Z:\\no\\such\\folder\\anywhere", WalkRules{Pattern, Child, NoneLeftOut});
    const FolderListing *listing = plan.listingOf(L"Z:\\no\\such\\folder\\anywhere");
    ASSERT_NE(listing, nullptr);
    EXPECT_FALSE(listing->listed);
    EXPECT_TRUE(plan.files().empty());
}

TEST(FileStamp, ChangesWithTheContentAndItsTimes) {
    test::TempDir dir;
    std::wstring path = dir / L"f.txt";
    ASSERT_TRUE(test::WriteFileBytes(path, "first"));
    FileStamp first = StampOfPath(path.c_str());
    ASSERT_TRUE(first.known);
    EXPECT_EQ(first.size, 5u);
    EXPECT_TRUE(SameStamp(first, StampOfPath(path.c_str())));

    // The same length with a later write time.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME later;
    ULARGE_INTEGER ticks;
    ticks.QuadPart = first.lastWrite + 20000000ull;  // two seconds on
    later.dwLowDateTime = ticks.LowPart;
    later.dwHighDateTime = ticks.HighPart;
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &later));
    CloseHandle(file);
    FileStamp second = StampOfPath(path.c_str());
    EXPECT_EQ(second.size, 5u);
    EXPECT_FALSE(SameStamp(first, second));

    ASSERT_TRUE(test::WriteFileBytes(path, "longer content"));
    EXPECT_FALSE(SameStamp(second, StampOfPath(path.c_str())));

    EXPECT_FALSE(StampOfPath((dir / L"missing").c_str()).known);
    EXPECT_FALSE(SameStamp(FileStamp(), FileStamp()));
}

}  // namespace
