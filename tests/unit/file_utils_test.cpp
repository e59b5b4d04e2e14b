/*
 * Runs the file helpers against real files in temporary folders, and the path helpers on strings
 * built to sit near the system's length limits. Two local helpers turn a wall-clock time into a
 * UTC stamp and put it on a file or folder, so the attribute tests know which local time to expect
 * back. The failure test reads what its own logging callback has gathered in the shared record
 * list, which has to be emptied before the calls it judges.
 */
#include "core/Log.h"
#include "platform/FileUtils.h"
#include "TestSupport.h"

namespace {

using test::Records;
using test::TempDir;

// The third SYSTEMTIME field is the day of the week, which SystemTimeToFileTime ignores, hence the
// 0 before day. LocalFileTimeToFileTime applies the offset in force now, not the one on the given
// date, so the same clock time comes back only through a conversion that does likewise.
FILETIME UtcFromLocal(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME local = {year, month, 0, day, hour, minute, second, 0};
    FILETIME localTime, utc;
    SystemTimeToFileTime(&local, &localTime);
    LocalFileTimeToFileTime(&localTime, &utc);
    return utc;
}

void SetWriteTime(const std::wstring &path, const FILETIME &utc) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it the call for a
    // folder would fail.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // ASSERT_NE returns from this helper alone, so the calling test carries on with the time
    // unset.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, nullptr, nullptr, &utc);
    CloseHandle(h);
}

TEST(GetEntryFileInfo, MissingPathLeavesZerosAndAllOnesAttributes) {
    TempDir dir;
    zip_fileinfo info = {};
    // A nonzero start value shows that the call clears the field even when the path is missing.
    info.internal_fa = 7;
    GetEntryFileInfo((dir / L"missing").c_str(), info);
    EXPECT_EQ(info.external_fa, 0xFFFFFFFFul);
    EXPECT_EQ(info.internal_fa, 0ul);
    EXPECT_EQ(info.tmz_date.tm_year, 0u);
    EXPECT_EQ(info.tmz_date.tm_sec, 0u);
    EXPECT_EQ(info.dosDate, 0ul);
}

TEST(GetEntryFileInfo, FileAndFolderGiveTheirOwnLocalTimeAndAttributes) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"sub\\inner.txt", "x"));
    ASSERT_TRUE(dir.file(L"new year.txt", "y"));
    SetWriteTime(dir / L"new year.txt", UtcFromLocal(2019, 12, 31, 23, 59, 58));
    // Stamped after inner.txt exists, because creating a file in a folder moves that folder's
    // write time.
    SetWriteTime(dir / L"sub", UtcFromLocal(2021, 6, 1, 8, 30, 4));

    zip_fileinfo file = {};
    GetEntryFileInfo((dir / L"new year.txt").c_str(), file);
    EXPECT_EQ(file.tmz_date.tm_year, 2019u);
    // Months count from zero, so December is 11 and June below is 5, while the year is the full
    // number.
    EXPECT_EQ(file.tmz_date.tm_mon, 11u);
    EXPECT_EQ(file.tmz_date.tm_mday, 31u);
    EXPECT_EQ(file.tmz_date.tm_hour, 23u);
    EXPECT_EQ(file.tmz_date.tm_min, 59u);
    EXPECT_EQ(file.tmz_date.tm_sec, 58u);
    EXPECT_EQ(file.external_fa & FILE_ATTRIBUTE_DIRECTORY, 0ul);

    zip_fileinfo folder = {};
    GetEntryFileInfo((dir / L"sub").c_str(), folder);
    EXPECT_NE(folder.external_fa & FILE_ATTRIBUTE_DIRECTORY, 0ul);
    EXPECT_EQ(folder.tmz_date.tm_year, 2021u);
    EXPECT_EQ(folder.tmz_date.tm_mon, 5u);
    EXPECT_EQ(folder.tmz_date.tm_sec, 4u);
}

TEST(GetEntryFileInfo, AttributesAreTheWordTheSystemGivesForThePath) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"marked.txt", "m"));
    std::wstring path = dir / L"marked.txt";
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                     FILE_ATTRIBUTE_ARCHIVE));
    zip_fileinfo info = {};
    GetEntryFileInfo(path.c_str(), info);
    // Compared with the system's own answer, since a volume may add bits beyond the three set
    // here.
    EXPECT_EQ(info.external_fa, GetFileAttributesW(path.c_str()));
    EXPECT_EQ(info.external_fa & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // DeleteFileW refuses a read-only file, so the attribute is taken off before the temporary
    // folder goes.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CreateFolderPath, NestedExistingFileAndSlashOnlyPaths) {
    TempDir dir;
    EXPECT_TRUE(CreateFolderPath((dir / L"a\\b\\c").c_str()));
    EXPECT_TRUE(test::IsFolder(dir / L"a\\b\\c"));
    EXPECT_TRUE(CreateFolderPath((dir / L"a\\b").c_str()));  // exists already

    EXPECT_TRUE(CreateFolderPath((dir / L"d\\").c_str()));  // final backslash
    EXPECT_TRUE(test::IsFolder(dir / L"d"));

    ASSERT_TRUE(dir.file(L"plain", "x"));
    // A plain file in the way is a failure both as the last component and as a parent.
    EXPECT_FALSE(CreateFolderPath((dir / L"plain").c_str()));
    EXPECT_FALSE(CreateFolderPath((dir / L"plain\\below").c_str()));

    EXPECT_FALSE(CreateFolderPath(L""));
    EXPECT_FALSE(CreateFolderPath(nullptr));
    // Without a backslash nothing is created, and the answer is true.
    EXPECT_TRUE(CreateFolderPath(L"dadez-no-such-folder/with/slashes"));
    EXPECT_FALSE(test::Exists(L"dadez-no-such-folder"));
}

TEST(AppendPath, JoinsRefusesEmptySidesAndReportsOverflow) {
    std::wstring path = L"C:\\data";
    EXPECT_TRUE(FileUtils::AppendPath(path, L"file.txt"));
    EXPECT_WEQ(path, L"C:\\data\\file.txt");

    std::wstring unchanged = L"C:\\data";
    EXPECT_FALSE(FileUtils::AppendPath(unchanged, L""));
    EXPECT_WEQ(unchanged, L"C:\\data");
    std::wstring empty;
    EXPECT_FALSE(FileUtils::AppendPath(empty, L"x"));
    EXPECT_TRUE(empty.empty());

    // Past MAX_PATH the two are joined whole, one backslash between them.
    std::wstring longPath = L"C:\\" + std::wstring(200, L'a');
    // 3 + 200 + 1 + 100 makes 304 units, beyond the 260 of MAX_PATH.
    EXPECT_TRUE(FileUtils::AppendPath(longPath, std::wstring(100, L'b')));
    EXPECT_WEQ(longPath, L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(100, L'b'));
    std::wstring withSeparators = L"C:\\" + std::wstring(200, L'a') + L"\\";
    // Both sides bring a backslash here, and the result keeps one.
    EXPECT_TRUE(FileUtils::AppendPath(withSeparators, L"\\" + std::wstring(100, L'b')));
    EXPECT_WEQ(withSeparators, L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(100, L'b'));
}

TEST(PathLength, OnlyTheSystemsLimitsRefuse) {
    std::wstring component(255, L'c');
    std::wstring longest = L"C:";
    while (longest.size() + 256 <= kLongestPathUnits) longest += L"\\" + component;
    // Fills the path to exactly the limit. With a limit of 32,767 the loop stops at 2 + 127 * 256
    // = 32,514, leaving one backslash and 252 units, which is still a valid component. At least
    // one unit must remain, or the unsigned subtraction would wrap.
    longest += L"\\" + std::wstring(kLongestPathUnits - longest.size() - 1, L'x');
    ASSERT_EQ(longest.size(), kLongestPathUnits);
    struct { std::wstring path; PathLength expected; } cases[] = {
        {L"C:\\a", PathLength::Fits},
        {L"C:\\" + component + L"\\" + component, PathLength::Fits},
        {L"C:\\" + component + L"c", PathLength::ComponentTooLong},
        {L"a/" + component + L"c/b", PathLength::ComponentTooLong},
        {L"\\\\?\\C:\\" + component, PathLength::Fits},  // the prefix is no component
        {longest, PathLength::Fits},
        {longest + L"x", PathLength::PathTooLong},
    };
    for (const auto &c : cases) EXPECT_EQ(JudgePathLength(c.path), c.expected) << c.path.size();
    EXPECT_STRNE(DescribePathLength(PathLength::ComponentTooLong), DescribePathLength(PathLength::PathTooLong));
}

TEST(SystemPath, ShortPathsStayAsTheyAreLongOnesTakeThePrefix) {
    std::wstring shortPath = L"C:\\data\\file.txt";
    // Both sides are plain pointers, so this compares addresses: get() must return the caller's
    // own buffer, which therefore has to outlive its use.
    EXPECT_EQ(SystemPath(shortPath).get(), shortPath.c_str());  // not even copied
    std::wstring deep = L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b');
    EXPECT_WEQ(SystemPath(deep).get(), L"\\\\?\\" + deep);
    // 15 + 250 makes 265 units. For a share, the two leading backslashes give way to the longer
    // UNC prefix.
    std::wstring share = L"\\\\server\\share\\" + std::wstring(250, L'a');
    EXPECT_WEQ(SystemPath(share).get(), L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'a'));
    std::wstring prefixed = L"\\\\?\\" + deep;
    EXPECT_WEQ(SystemPath(prefixed).get(), prefixed);
    // Made full first: the prefixed form takes no "." or ".." steps and no slashes.
    std::wstring steps = L"C:/" + std::wstring(200, L'a') + L"/./x/../" + std::wstring(200, L'b');
    EXPECT_WEQ(SystemPath(steps).get(), L"\\\\?\\" + deep);
}

TEST(RemoveFile, MissingIsSuccessAndAFolderFailsWithOneRecord) {
    Log::CurrentSlots() = Log::Slots{nullptr, nullptr, nullptr};
    Log::Install(test::RecordingCallback, nullptr);
    Records().clear();
    TempDir dir;
    EXPECT_TRUE(FileUtils::RemoveFile((dir / L"missing").c_str()));
    EXPECT_TRUE(Records().empty());

    ASSERT_TRUE(dir.file(L"gone.txt", "x"));
    EXPECT_TRUE(FileUtils::RemoveFile((dir / L"gone.txt").c_str()));
    EXPECT_FALSE(test::Exists(dir / L"gone.txt"));

    ASSERT_TRUE(dir.folder(L"folder"));
    EXPECT_FALSE(FileUtils::RemoveFile((dir / L"folder").c_str()));
    // Stops the test here if nothing was logged, since the lines below index the first record.
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].level, DADEZ_LOG_FAILURE);
    EXPECT_WEQ(Records()[0].module, L"ReziZodar");
    EXPECT_WEQ(Records()[0].tag, L"FileUtils");
    EXPECT_WEQ(Records()[0].format, L"Failed to delete file: '%s' LastError:%d %s");
    EXPECT_EQ(Records()[0].text.find(L"Failed to delete file: '" + (dir / L"folder") + L"' LastError:"), 0u);
    // The code, then the system's text for the same code.
    std::wstring after = Records()[0].text.substr(Records()[0].text.find(L"LastError:") + 10);
    // Cuts the number before the first blank. For code 5 the text must go on as "5 Error 5 ", so
    // both mentions have to agree.
    std::wstring code = after.substr(0, after.find(L' '));
    EXPECT_EQ(after.find(code + L" Error " + code + L" "), 0u) << test::Narrow(Records()[0].text);
    // The slots outlast this test, so the callback is taken out again for the tests that follow.
    Log::CurrentSlots() = Log::Slots{nullptr, nullptr, nullptr};
}

}  // namespace
