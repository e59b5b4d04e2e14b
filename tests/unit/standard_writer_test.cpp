// The standard writer on real folders: what its walk puts into the archive,
// under which names, with which progress, and what it leaves out.
#include <map>
#include <string>
#include <vector>

#include "core/Log.h"
#include "standard/StandardWriter.h"
#include "TestSupport.h"

namespace {

using test::Records;
using test::Report;
using test::TempDir;

// One entry as minizip gives it back: the decompressed bytes, and the general purpose flag and
// compression method from the entry's header record. The tests compare these rather than raw
// archive bytes.
struct StoredEntry {
    std::string data;
    unsigned long flag;
    unsigned long method;
};

// Entry name bytes -> entry, read back through the container.
std::map<std::string, StoredEntry> ReadArchive(const std::wstring &path) {
    // Keyed and so sorted by the name's bytes, which means the order of entries inside the archive
    // is lost, and two entries of one name would show as one, the later replacing the earlier.
    std::map<std::string, StoredEntry> entries;
    unzFile archive = OpenArchiveUtf16(path.c_str());
    // An archive that does not open gives an empty map, so the caller sees it as a mismatch in the
    // list of names.
    if (!archive) return entries;
    for (int at = unzGoToFirstFile(archive); at == UNZ_OK; at = unzGoToNextFile(archive)) {
        // Zero-filled and passed one byte short: minizip ends the name with a NUL only when it is
        // shorter than the buffer, so the last byte must stay zero for the name to work as a key.
        char name[1024] = {};
        unz_file_info info;
        if (unzGetCurrentFileInfo(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        StoredEntry entry = {"", info.flag, info.compression_method};
        // An entry that does not open still goes into the map, with empty data, so its name is
        // counted and a comparison of its content shows the difference.
        if (unzOpenCurrentFilePassword(archive, nullptr) == UNZ_OK) {
            char chunk[65536];
            // unzReadCurrentFile returns the bytes read, 0 at the end and a negative number on an
            // error, so either of the last two ends the loop with what was read so far.
            int n;
            while ((n = unzReadCurrentFile(archive, chunk, sizeof chunk)) > 0) entry.data.append(chunk, n);
            unzCloseCurrentFile(archive);
        }
        entries[name] = entry;
    }
    unzClose(archive);
    return entries;
}

// The names come out in byte order, compared as unsigned values: "photos\2..." before
// "photos\a...", and names with UTF-8 lead bytes such as 0xD1 after both. Expected lists in the
// tests must be written in that order.
std::vector<std::string> Names(const std::map<std::string, StoredEntry> &entries) {
    std::vector<std::string> names;
    for (const auto &e : entries) names.push_back(e.first);
    return names;
}

// Each test gets its own temporary folder, archive path and progress script, while the log records
// are shared by the whole program. That is why SetUp empties them and TearDown takes the callback
// out again.
class StandardWriter : public ::testing::Test {
protected:
    void SetUp() override {
        Log::Install(test::RecordingCallback, nullptr);
        Records().clear();
    }
    void TearDown() override {
        Log::Install(nullptr, nullptr);
    }
    // Packs `folder` (below the temporary folder) into `name`.zip beside it.
    std::map<std::string, StoredEntry> pack(const std::wstring &folder, bool *walked = nullptr,
                                            int (*answer)(const Report &, test::ProgressScript &) = nullptr) {
        {
            // The block ends the handler's life before ReadArchive opens the same path. There is
            // no close call, so the archive has to be finished by the time the handler is
            // destroyed.
            ZipHandler handler;
            script.answer = answer;
            // The script is handed over by address. As a member of the fixture it outlives the
            // handler, and a test can read its reports after pack returns.
            Progress::Attach(handler.progress, test::RecordingProgress, &script);
            EXPECT_TRUE(handler.open(archive.c_str()));
            bool result = handler.addFolder(folder.c_str());
            if (walked) *walked = result;
        }
        return ReadArchive(archive);
    }
    // Must stay above archive: members are initialised in the order of declaration, and the
    // initialiser of archive uses dir.
    TempDir dir;
    std::wstring archive = dir / L"photos.zip";
    test::ProgressScript script;
};

TEST_F(StandardWriter, WalkStoresEveryFileUnderItsRelativeNameAndLeavesDotNamesOut) {
    // More than one 65536-byte chunk, so the content check also covers a file that is written and
    // read back in several pieces.
    const std::string big = test::NoiseBytes(100000);
    ASSERT_TRUE(dir.file(L"photos\\a.txt", "alpha"));
    ASSERT_TRUE(dir.file(L"photos\\2019.06\\b.bin", big));
    ASSERT_TRUE(dir.file(L"photos\\2019.06\\deep\\c.txt", ""));
    ASSERT_TRUE(dir.file(L"photos\\\u0444\u043E\u0442\u043E\\\u6570\u636E.txt", "utf8"));
    // Three cases of a leading dot: a folder with a file in it, a file, and a folder further down.
    // The dot inside "2019.06" does not count, as the expected names show.
    ASSERT_TRUE(dir.file(L"photos\\.git\\config", "git"));
    ASSERT_TRUE(dir.file(L"photos\\.gitignore", "*.o"));
    ASSERT_TRUE(dir.file(L"photos\\2019.06\\.cache\\x", "x"));
    // Folders get no entries of their own in this format, so a branch without files leaves no
    // trace in the archive.
    ASSERT_TRUE(dir.folder(L"photos\\empty\\inner"));

    bool walked = false;
    auto entries = pack(dir / L"photos", &walked);
    EXPECT_TRUE(walked);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{
                                  "photos\\2019.06\\b.bin", "photos\\2019.06\\deep\\c.txt", "photos\\a.txt",
                                  "photos\\\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE\\\xE6\x95\xB0\xE6\x8D\xAE.txt"}));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 100000 bytes twice.
    EXPECT_TRUE(entries["photos\\2019.06\\b.bin"].data == big);
    EXPECT_EQ(entries["photos\\a.txt"].data, "alpha");
    for (const auto &e : entries) {
        EXPECT_EQ(e.second.flag & 0x800, 0ul) << e.first;  // names are UTF-8, bit 11 stays clear
        EXPECT_EQ(e.second.method, static_cast<unsigned long>(Z_DEFLATED)) << e.first;
    }
    EXPECT_TRUE(Records().empty());  // the writer logs nothing
}

// The file of 100000 bytes is reported as 65536 + 34464, between a start and an end. The empty
// file has a start and an end but no data report, which makes six reports in all.
TEST_F(StandardWriter, ProgressOfOneFileInThreeStages) {
    ASSERT_TRUE(dir.file(L"data.bin", test::TextBytes(100000)));
    ASSERT_TRUE(dir.file(L"empty.txt", ""));
    {
        ZipHandler handler;
        Progress::Attach(handler.progress, test::RecordingProgress, &script);
        ASSERT_TRUE(handler.open(archive.c_str()));
        EXPECT_TRUE(handler.addFile(L"data.bin"));  // relative to the archive's folder
        EXPECT_TRUE(handler.addFile((dir / L"empty.txt").c_str()));
    }
    // These strings must outlive the table below, which keeps a bare pointer into empty. A
    // report's name repeats the argument given to addFile, while its path is the full one, so the
    // two differ for data.bin and agree for empty.txt.
    std::wstring full = dir / L"data.bin", empty = dir / L"empty.txt";
    struct {
        int stage;
        unsigned bytes;
        // Null marks a data report, which carries neither name nor path.
        const wchar_t *name;
        std::wstring path;
    } expected[] = {
        {DADEZ_STAGE_START, 0, L"data.bin", full},
        {DADEZ_STAGE_DATA, 65536, nullptr, L""},
        {DADEZ_STAGE_DATA, 34464, nullptr, L""},
        {DADEZ_STAGE_END, 0, L"data.bin", full},
        {DADEZ_STAGE_START, 0, empty.c_str(), empty},
        {DADEZ_STAGE_END, 0, empty.c_str(), empty},
    };
    // An ASSERT, because the loop below indexes six reports and must not run with fewer.
    ASSERT_EQ(script.reports.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Report &r = script.reports[i];
        EXPECT_EQ(r.stage, expected[i].stage);
        EXPECT_EQ(r.byteCount, expected[i].bytes);
        EXPECT_EQ(r.nameSet, expected[i].name != nullptr);
        EXPECT_EQ(r.pathSet, expected[i].name != nullptr);
        if (expected[i].name) {
            EXPECT_WEQ(r.name, expected[i].name);
            EXPECT_WEQ(r.path, expected[i].path);
        }
        EXPECT_FALSE(r.isFolder);
    }
    auto entries = ReadArchive(archive);
    // Both names are relative to the archive's folder, although empty.txt was given by its full
    // path.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"data.bin", "empty.txt"}));
    EXPECT_TRUE(entries["empty.txt"].data.empty());
}

// SKIP and STOP at the start of a file both leave it out, and STOP during its data keeps what was
// read so far. In none of these cases does the walk end or addFolder return false.
TEST_F(StandardWriter, AnswersSkipOrCutOneFileAndTheWalkGoesOn) {
    ASSERT_TRUE(dir.file(L"photos\\a.txt", "a"));
    ASSERT_TRUE(dir.file(L"photos\\b.bin", test::TextBytes(3 * 65536)));
    ASSERT_TRUE(dir.file(L"photos\\c.txt", "c"));
    ASSERT_TRUE(dir.file(L"photos\\d.txt", "d"));
    bool walked = false;
    // Data reports carry no name, so the last answer applies to the first chunk of whichever file
    // is being read. d.txt is told to stop after its only chunk too, and still gets its entry.
    auto entries = pack(dir / L"photos", &walked, [](const Report &r, test::ProgressScript &) {
        if (r.stage == DADEZ_STAGE_START && r.name.find(L"a.txt") != std::wstring::npos) return DADEZ_PROGRESS_SKIP;
        if (r.stage == DADEZ_STAGE_START && r.name.find(L"c.txt") != std::wstring::npos) return DADEZ_PROGRESS_STOP;
        // cut b.bin after its first chunk
        return r.stage == DADEZ_STAGE_DATA ? DADEZ_PROGRESS_STOP : DADEZ_PROGRESS_CONTINUE;
    });
    EXPECT_TRUE(walked);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"photos\\b.bin", "photos\\d.txt"}));
    // Relies on TextBytes beginning with the same bytes whatever length is asked for.
    EXPECT_EQ(entries["photos\\b.bin"].data, test::TextBytes(65536));
    // The two ends counted are those of b.bin and d.txt; a.txt and c.txt, refused at their start,
    // report none.
    int thirdStages = 0;
    for (const Report &r : script.reports) thirdStages += r.stage == DADEZ_STAGE_END;
    EXPECT_EQ(thirdStages, 2);  // b.bin, cut, still ends with stage 3
}

TEST_F(StandardWriter, SourcesItCannotStoreWhole) {
    ASSERT_TRUE(dir.file(L"photos\\keep.txt", "kept"));
    // 4 GiB, sparse: the container's 32-bit sizes cannot hold it.
    HANDLE huge = CreateFileW((dir / L"photos\\huge.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(huge, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // 0x100000000 is 4294967296, one more than the largest 32-bit value. The size comes from
    // moving the end of the file, without writing any data.
    size.QuadPart = 0x100000000ll;
    ASSERT_TRUE(SetFilePointerEx(huge, size, nullptr, FILE_BEGIN) && SetEndOfFile(huge));
    // Closed before packing, since it was opened without sharing: left open, the file could be
    // refused for that instead of its size.
    CloseHandle(huge);
    // A UTF-8 name of 288 bytes in 148 characters: stored whole, as any name
    // an entry's 16-bit name field holds.
    std::wstring half(70, L'\u0436');
    // Each of the 70 letters takes two bytes in UTF-8, so the name has 7 + 140 + 1 + 140 = 288
    // bytes.
    ASSERT_TRUE(dir.file(L"photos\\" + half + L"\\" + half, "long"));
    // Held open without sharing by someone else.
    ASSERT_TRUE(dir.file(L"photos\\busy.txt", "busy"));
    HANDLE busy = CreateFileW((dir / L"photos\\busy.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);

    bool walked = false;
    auto entries = pack(dir / L"photos", &walked);
    // Held until pack has returned; released earlier, busy.txt could be read and would be stored.
    CloseHandle(busy);
    // Files refused one by one do not make the walk as a whole fail.
    EXPECT_TRUE(walked);
    std::string halfUtf8 = test::Narrow(half);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"photos\\keep.txt", "photos\\" + halfUtf8 + "\\" + halfUtf8}));
    EXPECT_EQ(entries["photos\\" + halfUtf8 + "\\" + halfUtf8].data, "long");

    // Each file left out is refused with a record of why, and the one too
    // large for the container before any report, so no host sees it begin.
    std::vector<int> hugeStages;
    for (const Report &r : script.reports)
        if (r.nameSet && r.name.find(L"huge.bin") != std::wstring::npos) hugeStages.push_back(r.stage);
    EXPECT_TRUE(hugeStages.empty());
    const struct {
        std::wstring file;
        const wchar_t *reason;
    } refused[] = {{L"huge.bin", L"4,294,967,295 bytes or larger"},
                   {L"busy.txt", L"Cannot read file"}};
    // Exactly one record for each refused file. The loop finds them by file name, so the order in
    // which the walk meets the two files does not matter.
    ASSERT_EQ(Records().size(), 2u);
    for (const auto &r : refused) {
        SCOPED_TRACE(test::Narrow(r.file));
        bool found = false;
        for (const test::LogRecord &record : Records())
            if (record.text.find(r.file) != std::wstring::npos) {
                found = true;
                EXPECT_EQ(record.level, DADEZ_LOG_FAILURE);
                EXPECT_WEQ(record.module, L"ReziZodar");
                EXPECT_WEQ(record.tag, L"ZipHandler");
                EXPECT_NE(record.text.find(r.reason), std::wstring::npos) << test::Narrow(record.text);
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(StandardWriter, PathsOutsideTheArchivesFolderAreRefused) {
    ASSERT_TRUE(dir.file(L"inside\\x.txt", "x"));
    ASSERT_TRUE(dir.file(L"inside\\sub\\z.txt", "z"));
    TempDir elsewhere;
    ASSERT_TRUE(elsewhere.file(L"y.txt", "y"));
    {
        ZipHandler handler;
        EXPECT_FALSE(handler.addFolder(dir.path().c_str()));  // nothing open yet
        // The archive lies in "inside", so that folder, not dir, is the root that names are
        // measured from.
        ASSERT_TRUE(handler.open((dir / L"inside\\out.zip").c_str()));
        EXPECT_FALSE(handler.addFolder(elsewhere.path().c_str()));
        EXPECT_FALSE(handler.addFile((elsewhere / L"y.txt").c_str()));
        // This path leads back to a file inside the archive's folder, yet it is refused for
        // beginning with a step up.
        EXPECT_FALSE(handler.addFile(L"..\\inside\\x.txt"));
        EXPECT_TRUE(handler.addFile(L".\\x.txt"));
        // ".." steps in a folder path are resolved, never stored in a name.
        EXPECT_TRUE(handler.addFolder((dir / L"inside\\sub\\..\\sub").c_str()));
    }
    // Map order again: x.txt was added first but sorts after "sub\z.txt". Its leading ".\" is gone
    // from the stored name.
    EXPECT_EQ(Names(ReadArchive(dir / L"inside\\out.zip")), (std::vector<std::string>{"sub\\z.txt", "x.txt"}));
    // Each refusal of an open archive is a record that says why.
    std::vector<std::wstring> texts;
    for (const test::LogRecord &r : Records())
        if (r.level == DADEZ_LOG_FAILURE && r.tag == L"ZipHandler") texts.push_back(r.text);
    // Four calls were refused but only three left a record, because the addFolder before open
    // reports its failure by its return value alone.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_WEQ(texts[0], L"Skipped folder '" + elsewhere.path() + L"': it lies outside the archive's folder");
    EXPECT_WEQ(texts[1], L"Skipped file '" + (elsewhere / L"y.txt") + L"': it lies outside the archive's folder");
    EXPECT_WEQ(texts[2], L"Skipped file '..\\inside\\x.txt': its path begins with ..\\");
}

}  // namespace
