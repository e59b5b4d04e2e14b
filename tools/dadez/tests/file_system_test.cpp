#include "FileSystem.h"
#include "FolderSurvey.h"

#include "TestSupport.h"

#include <algorithm>
#include <string>

namespace {

TEST(FileSystem, AnArchiveInsideTheFolderIsFoundWhateverTheSpelling) {
    test::TempDir dir;
    ASSERT_TRUE(dir.folder(L"tree\\sub"));
    ASSERT_TRUE(dir.folder(L"elsewhere"));
    std::wstring tree = dir / L"tree";
    struct { std::wstring path; bool inside; } cases[] = {
        {tree + L"\\in.kx", true},                       // not there yet: its folder is looked at
        {tree + L"\\sub\\deeper\\in.kx", true},           // folders that do not exist yet
        {FileSystem::LongForm(tree) + L"\\in.kx", true},  // "\\?\" spelling
        {tree, true},
        {dir / L"elsewhere\\in.kx", false},
        {dir / L"tree.kx", false},
        {FileSystem::LongForm(dir / L"tree.kx"), false},
    };
    for (const auto &c : cases) EXPECT_EQ(FileSystem::LiesInside(tree, c.path), c.inside) << test::Narrow(c.path);
    EXPECT_TRUE(FileSystem::LiesInside(FileSystem::LongForm(tree), tree + L"\\x"));
    EXPECT_TRUE(FileSystem::SameObject(tree, FileSystem::LongForm(tree)));
    EXPECT_TRUE(FileSystem::SameObject(tree + L"\\sub\\..", tree));
    EXPECT_FALSE(FileSystem::SameObject(tree, dir / L"elsewhere"));
    EXPECT_WEQ(FileSystem::LongForm(L"C:\\a"), L"\\\\?\\C:\\a");
    EXPECT_WEQ(FileSystem::LongForm(L"\\\\server\\share\\a"), L"\\\\?\\UNC\\server\\share\\a");
    EXPECT_WEQ(FileSystem::LongForm(L"\\\\?\\C:\\a"), L"\\\\?\\C:\\a");
}

TEST(FileSystem, TheSurveyWalksPastMaxPathAndRemoveTreeTakesItAll) {
    test::TempDir dir;
    // A chain of folders far longer than MAX_PATH, files along it.
    std::wstring root = dir / L"tree";
    std::wstring deep = FileSystem::LongForm(root);
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    std::wstring relative, lastReachable, firstBeyond, lastFileWithin;
    for (int i = 0; i < 40; ++i) {
        std::wstring component = L"folder-number-" + std::to_wstring(i);
        deep += L"\\" + component;
        relative += (relative.empty() ? L"" : L"\\") + component;
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
        bool within = root.size() + 1 + relative.size() <= FileSystem::kLongestLibraryPath;
        if (within) lastReachable = relative;
        if (!within && firstBeyond.empty()) firstBeyond = relative;
        HANDLE file = CreateFileW((deep + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_READONLY, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, "12345", 5, &written, nullptr);
        CloseHandle(file);
    }
    ASSERT_GT(deep.size(), 600u);
    ASSERT_EQ(lastReachable, relative);  // the library packs from paths of any length the system has
    ASSERT_TRUE(firstBeyond.empty());
    ASSERT_TRUE(dir.file(L"tree\\top.txt", "abc"));

    FileSystem::FolderTotals totals = FileSystem::ScanFolder(root, false, {});
    // Every folder is listed, down to the deepest, past MAX_PATH.
    EXPECT_TRUE(std::find(totals.names.begin(), totals.names.end(), lastReachable + L"\\f.txt") != totals.names.end());
    EXPECT_TRUE(std::find(totals.names.begin(), totals.names.end(), L"top.txt") != totals.names.end());
    EXPECT_EQ(totals.files, 41u);
    EXPECT_TRUE(totals.beyondReach.empty());
    EXPECT_EQ(totals.files, totals.names.size());
    EXPECT_EQ(totals.bytes, 3u + 5u * (totals.files - 1));
    EXPECT_TRUE(totals.unlisted.empty());

    EXPECT_TRUE(FileSystem::RemoveTree(root));  // read-only files, paths past MAX_PATH
    EXPECT_FALSE(test::Exists(root));
    std::wstring temporary;
    ASSERT_TRUE(FileSystem::CreateTemporaryFolder(L"dadez-fs-test-", temporary));
    EXPECT_TRUE(FileSystem::IsFolder(temporary));
    EXPECT_TRUE(FileSystem::IsEmptyFolder(temporary));
    EXPECT_TRUE(FileSystem::RemoveTree(temporary));
}

// The survey made beside a packing call finds what the walk of the folder
// finds, with each file's listed size; a stop ends it early.
TEST(FolderSurvey, GivesTheWalksTotalsAndSizesOnceCompleteAndEndsAtAStop) {
    test::TempDir dir;
    ASSERT_TRUE(dir.file(L"tree\\a.txt", std::string(10, 'a')));
    ASSERT_TRUE(dir.file(L"tree\\Sub\\b.txt", std::string(300, 'b')));
    ASSERT_TRUE(dir.file(L"tree\\.hidden\\c.txt", "c"));
    ASSERT_TRUE(dir.file(L"tree\\skipped.tmp", "d"));
    std::atomic<int> stops{0};
    FileSystem::FolderSurvey survey(dir / L"tree", true, {L"*.tmp"}, stops);
    uint64_t size = 0;
    EXPECT_FALSE(survey.sizeOf(L"a.txt", size));  // not started: nothing known yet
    EXPECT_FALSE(survey.soFar().complete);
    survey.start();
    const FileSystem::FolderTotals &totals = survey.totals();
    EXPECT_TRUE(totals.complete);
    EXPECT_EQ(totals.files, 2u);
    EXPECT_EQ(totals.bytes, 310u);
    FileSystem::FolderSurvey::SoFar soFar = survey.soFar();
    EXPECT_TRUE(soFar.complete);
    EXPECT_EQ(soFar.files, 2u);
    EXPECT_EQ(soFar.bytes, 310u);
    ASSERT_TRUE(survey.sizeOf(L"a.txt", size));
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(survey.sizeOf(L"SUB\\b.TXT", size));  // names fold as the file system folds them
    EXPECT_EQ(size, 300u);
    EXPECT_FALSE(survey.sizeOf(L".hidden\\c.txt", size));  // left out as a dot name
    EXPECT_FALSE(survey.sizeOf(L"skipped.tmp", size));     // left out by --skip

    stops = 1;  // a stop before the first folder is listed
    FileSystem::FolderSurvey stopped(dir / L"tree", false, {}, stops);
    stopped.start();
    EXPECT_FALSE(stopped.totals().complete);
    EXPECT_EQ(stopped.totals().files, 0u);
    EXPECT_TRUE(stopped.soFar().complete);  // ended, with what it found
}

// Linux commands run through Wine, which runs Linux programs too; it gives no
// handle to wait on, so the caller waits for the command's effect. False where
// that cannot be done (Windows).
std::string UnixPath(const std::wstring &path) {
    typedef char *(__cdecl * ToUnix)(const wchar_t *);
    ToUnix toUnix = test::ProcAddress<ToUnix>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    char *unixPath = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!unixPath) return "";
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

template <class Done> bool RunUnix(const std::wstring &program, const std::string &arguments, Done done) {
    if (!test::Exists(program)) return false;
    std::wstring command = program + L" " + test::Widen(arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Wine may answer for a Linux program with numbers it never set: closed
    // blindly, one of them could be a handle of this process's own.
    if (process.hProcess && GetProcessId(process.hProcess) == process.dwProcessId) CloseHandle(process.hProcess);
    if (process.hThread && GetThreadId(process.hThread) == process.dwThreadId) CloseHandle(process.hThread);
    for (int i = 0; i < 400 && !done(); ++i) Sleep(10);
    return done();
}

TEST(FileSystem, TheSurveyFollowsLinksToFoldersButNotRoundACycle) {
    // A folder of its own, not a TempDir: the test support's removal follows
    // links, so this tree is removed from Linux, which does not.
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring tree = std::wstring(base) + L"dadez-link-cycle-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((tree + L"\\real").c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(tree + L"\\real\\f.txt", "f"));
    std::string unixTree = UnixPath(tree);
    bool linked = !unixTree.empty() &&
                  RunUnix(L"Z:\\bin\\ln", "-s \"" + unixTree + "/real\" \"" + unixTree + "/link\"",
                          [&] { return FileSystem::IsFolder(tree + L"\\link"); }) &&
                  RunUnix(L"Z:\\bin\\ln", "-s \"" + unixTree + "\" \"" + unixTree + "/real/loop\"",
                          [&] { return FileSystem::IsFolder(tree + L"\\real\\loop"); });
    if (linked) {
        // The writers follow links to folders, so the survey does: f.txt
        // twice, and the cycle through "loop" is not walked round.
        FileSystem::FolderTotals totals = FileSystem::ScanFolder(tree, false, {});
        std::vector<std::wstring> names = totals.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names.size(), 2u);
        if (names.size() == 2) {
            EXPECT_WEQ(names[0], L"link\\f.txt");
            EXPECT_WEQ(names[1], L"real\\f.txt");
        }
    }
    bool removed = !unixTree.empty() && RunUnix(L"Z:\\bin\\rm", "-rf \"" + unixTree + "\"",
                                                [&] { return !test::Exists(tree); });
    if (!linked) {
        if (!removed) test::RemoveTree(tree);
        GTEST_SKIP() << "no Linux symbolic links here";
    }
    EXPECT_TRUE(removed);
}

}  // namespace
