// A tree packed in mode 1 unpacks to the same tree: contents, folders, names in
// any script, attributes, and times to the two-second grain of DOS time.
#include "kx_host_support.h"

namespace {

using kxhost::Item;
using test::TempDir;

// A source tree built from a table of files, plus two empty folders, is packed and unpacked in KX
// mode; both trees are then read back from disk and compared path by path. Times are compared as
// local calendar fields, with the seconds rounded down to an even number. A second test unpacks
// one archive twice into the same folder, with and without the final backslash, and expects the
// two runs to land on the same paths.
struct SourceFile {
    const wchar_t *path;
    std::string bytes;
    DWORD attributes;  // set after writing; 0 keeps the default
};

TEST(KxRoundTrip, TreeComesBackWithContentNamesAttributesAndTimes) {
    ASSERT_TRUE(test::Dll().loaded());
    TempDir dir;
    std::wstring source = dir / L"source", output = dir / L"output", archive = dir / L"tree.kx";
    const SourceFile files[] = {
        {L"plain.txt", test::TextBytes(150000), 0},
        {L"noise.bin", test::NoiseBytes(300000), 0},
        {L"empty.txt", "", 0},
        {L"\u041F\u0430\u043F\u043A\u0430\\\u0444\u0430\u0439\u043B.txt", test::TextBytes(5000, 9), 0},
        {L"\u6587\u4EF6\u5939\\\u6570\u636E.bin", test::NoiseBytes(70000, 4), 0},
        {L"a\\b\\c\\deep.txt", "deep", 0},
        {L"a\\b\\empty inside.dat", "", 0},
        {L"readonly.txt", "cannot be rewritten", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {L"hidden.txt", "not shown", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
    };
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        std::wstring relative = std::wstring(L"source\\") + files[i].path;
        ASSERT_TRUE(dir.file(relative, files[i].bytes));
        // Odd seconds: the DOS time keeps the even second below.
        FILETIME when = kxhost::UtcFromLocal(2021, 6, 15, 10, WORD(20 + i), 31);
        // The minute runs from 20 to 28 over the nine files, so a time given to the wrong file
        // would show.
        ASSERT_TRUE(kxhost::SetWriteTime(dir / relative, when));
        // Attributes come after the content, because a read-only file can no longer be opened for
        // writing.
        if (files[i].attributes) SetFileAttributesW((dir / relative).c_str(), files[i].attributes);
    }
    ASSERT_TRUE(dir.folder(L"source\\empty folder"));
    ASSERT_TRUE(dir.folder(L"source\\a\\b\\c\\empty too"));

    ASSERT_EQ(kxhost::Pack(source, archive), 0);
    ASSERT_EQ(kxhost::Unpack(archive, output), 0);

    std::map<std::wstring, Item> before = kxhost::Tree(source), after = kxhost::Tree(output);
    // Equal counts, together with every source path being found below, rule out extra entries in
    // the output.
    ASSERT_EQ(before.size(), after.size());
    for (const auto &entry : before) {
        auto found = after.find(entry.first);
        ASSERT_NE(found, after.end()) << test::Narrow(entry.first);
        const Item &original = entry.second, &restored = found->second;
        ASSERT_EQ(original.isFolder, restored.isFolder) << test::Narrow(entry.first);
        // Folders are compared by path and kind only, not by attributes or times.
        if (original.isFolder) continue;
        EXPECT_TRUE(original.bytes == restored.bytes) << test::Narrow(entry.first);
        const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
        EXPECT_EQ(original.attributes & kept, restored.attributes & kept) << test::Narrow(entry.first);

        SYSTEMTIME was = kxhost::LocalOf(original.lastWrite);
        SYSTEMTIME written = kxhost::LocalOf(restored.lastWrite);
        SYSTEMTIME created = kxhost::LocalOf(restored.created);
        // The restored creation time is also held against the source's last write time, not
        // against the source's creation time.
        for (const SYSTEMTIME *t : {&written, &created}) {
            EXPECT_EQ(t->wYear, was.wYear) << test::Narrow(entry.first);
            EXPECT_EQ(t->wMonth, was.wMonth);
            EXPECT_EQ(t->wDay, was.wDay);
            EXPECT_EQ(t->wHour, was.wHour);
            EXPECT_EQ(t->wMinute, was.wMinute) << test::Narrow(entry.first);
            // Clearing the lowest bit turns the 31 seconds set above into 30.
            EXPECT_EQ(t->wSecond, was.wSecond & ~1) << test::Narrow(entry.first);
        }
    }
    // The read-only file got its times although it was created read-only.
    EXPECT_TRUE(after[L"readonly.txt"].attributes & FILE_ATTRIBUTE_READONLY);
}

TEST(KxRoundTrip, ADestinationWithOrWithoutItsFinalBackslashGivesTheSameTree) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"source\\x\\y.txt", "y"));
    ASSERT_EQ(kxhost::Pack(dir / L"source", dir / L"t.kx"), 0);
    ASSERT_TRUE(dir.folder(L"out"));
    ASSERT_EQ(kxhost::Unpack(dir / L"t.kx", dir / L"out"), 0);
    ASSERT_EQ(kxhost::Unpack(dir / L"t.kx", dir / L"out\\"), 0);
    std::map<std::wstring, Item> tree = kxhost::Tree(dir / L"out");
    // The folder x and its file. A path formed differently in the second run would add entries.
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[L"x\\y.txt"].bytes, "y");
}

}  // namespace
