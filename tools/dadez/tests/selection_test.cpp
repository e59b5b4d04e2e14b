/*
 * Checks the choice of archive entries to unpack, the search for a single top folder, and the
 * filtering of dangling links. Selection::Folders is built from the full entry list and the
 * patterns, because a folder is taken for what lies below it, which its own name cannot tell. The
 * same pass yields the strays, folders that exist only for entries not taken.
 */
#include "Selection.h"

#include <gtest/gtest.h>

#include "DanglingLinks.h"
#include "TestSupport.h"

namespace {

using Selection::EntryName;

std::vector<EntryName> Entries(std::initializer_list<std::pair<const wchar_t *, bool>> list) {
    std::vector<EntryName> entries;
    for (const auto &item : list) entries.push_back({item.first, item.second});
    return entries;
}

TEST(Selection, OnlyTakesWhatMatchesAsSkipWouldAndTheFoldersOnTheWay) {
    auto entries = Entries({{L"photos\\", true}, {L"photos\\2024\\", true}, {L"photos\\2024\\a.jpg", false},
                            {L"docs/", true}, {L"docs/old/", true}, {L"docs/old/notes.txt", false},
                            {L"docs/readme.md", false}, {L"src/main.c", false}});
    Selection::Folders folders(entries, {L"*.txt"});
    EXPECT_TRUE(folders.takes(L"docs/old/notes.txt", false));
    EXPECT_FALSE(folders.takes(L"docs/readme.md", false));
    EXPECT_TRUE(folders.takes(L"docs/", true));  // on the way, either separator, any case
    EXPECT_TRUE(folders.takes(L"DOCS\\old\\", true));
    // No .txt file lies below this folder, so it is not on the way to anything taken.
    EXPECT_FALSE(folders.takes(L"photos\\2024\\", true));
    // What the extractor makes only for entries not taken, deepest first.
    std::vector<std::wstring> strays(folders.strays().begin(), folders.strays().end());
    // src has no entry of its own and is derived from src/main.c. A child precedes its parent
    // because a folder can be removed only once it is empty.
    EXPECT_EQ(strays, (std::vector<std::wstring>{L"photos\\2024", L"photos", L"src"}));

    Selection::Folders anchored(entries, {L"photos\\2024"});  // a folder takes all it holds
    EXPECT_TRUE(anchored.takes(L"photos\\2024\\a.jpg", false));
    EXPECT_TRUE(anchored.takes(L"photos\\", true));
    EXPECT_FALSE(anchored.takes(L"docs/readme.md", false));

    // An empty pattern list means no restriction, not an empty selection.
    Selection::Folders all(entries, {});
    EXPECT_TRUE(all.takes(L"src/main.c", false));
    EXPECT_TRUE(all.strays().empty());
    // Names that leave the destination plan no folder to remove.
    Selection::Folders unsafe(Entries({{L"../up/x.txt", false}, {L"C:/y/z.txt", false}, {L"a.txt", false}}),
                              {L"a.txt"});
    EXPECT_TRUE(unsafe.strays().empty());
}

TEST(Selection, OneTopFolderOnlyWhenEveryEntryLiesInIt) {
    struct Case {
        std::vector<EntryName> entries;
        const wchar_t *top;  // null: none
    } cases[] = {
        {Entries({{L"photos\\a.jpg", false}, {L"Photos/b/c.jpg", false}, {L"photos\\", true}}), L"photos"},
        {Entries({{L"photos\\", true}}), L"photos"},
        {Entries({{L"photos\\a.jpg", false}, {L"readme.txt", false}}), nullptr},  // a file beside it
        {Entries({{L"a\\x", false}, {L"b\\y", false}}), nullptr},
        {Entries({{L"photos", false}}), nullptr},
        {Entries({{L"..\\photos\\a", false}}), nullptr},
        {Entries({{L"\\photos\\a", false}}), nullptr},
        {{}, nullptr},
    };
    for (const Case &c : cases) {
        std::wstring top;
        bool found = Selection::SingleTopFolder(c.entries, top);
        EXPECT_EQ(found, c.top != nullptr) << (c.entries.empty() ? "" : test::Narrow(c.entries[0].name));
        // EXPECT_EQ does not end the test, so a wrong verdict gets this far. The check on c.top
        // keeps a null pointer out of the comparison.
        if (found && c.top) {
            EXPECT_WEQ(top, c.top);
        }
    }
}

TEST(DanglingLinks, TheWrappersListIsFilteredByWhatPackingWouldMeet) {
    // Both line endings are accepted, blank lines are dropped, slashes become backslashes and the
    // bytes are read as UTF-8.
    std::vector<std::wstring> links = DanglingLinks::Parse("gone\r\nsub/also gone\n\n.hidden/x\ncache/y\nfar/deep/z\n"
                                                           "\xC3\x9C" "ber/w\n");
    EXPECT_EQ(links, (std::vector<std::wstring>{L"gone", L"sub\\also gone", L".hidden\\x", L"cache\\y",
                                                L"far\\deep\\z", L"\u00DCber\\w"}));
    FileSystem::FolderTotals totals;
    totals.beyondReach.push_back(L"far\\deep");
    // Of the six links, .hidden\x goes because dot names are left out, cache\y by the skip pattern
    // and far\deep\z because it lies beyond reach. Three remain.
    EXPECT_EQ(DanglingLinks::ToName(links, totals, true, {L"cache"}),
              (std::vector<std::wstring>{L"gone", L"sub\\also gone", L"\u00DCber\\w"}));
    // With no patterns and dot names kept, only far\deep\z is dropped: 6 - 1 = 5.
    EXPECT_EQ(DanglingLinks::ToName(links, totals, false, {}).size(), 5u);  // KX keeps dot names
}

}  // namespace
