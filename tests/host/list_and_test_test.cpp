// The exports beside packing and unpacking, reached as a host reaches them:
// the listing (every entry as the extractors read it), testing (unpacking's
// walk with nothing created: the same reports, records and result as
// unpacking into an empty folder, on sound, damaged and hostile archives),
// the worker count (speed only) and the version of the DLL loaded.
#include <algorithm>
#include <functional>

#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

using test::Records;
using test::TempDir;

// Looks `name` up in the module that test::Dll() holds and gives it back as the function pointer
// type T. The call is written test::Dll() in full because plain Dll() in this namespace means the
// second set of exports below.
template <class T> T Export(const char *name) { return test::ProcAddress<T>(test::Dll().module, name); }

// The pointer types come from the header's own declarations through decltype, so a changed
// signature reaches these tests on the next build. The operand of decltype is not evaluated, so
// naming a function there does not make the test link against it.
struct Exports {
    decltype(&dadezListArchive) list = Export<decltype(&dadezListArchive)>("dadezListArchive");
    decltype(&dadezTestArchive) test = Export<decltype(&dadezTestArchive)>("dadezTestArchive");
    decltype(&dadezSetWorkerCount) setWorkers = Export<decltype(&dadezSetWorkerCount)>("dadezSetWorkerCount");
    decltype(&dadezGetVersion) version = Export<decltype(&dadezGetVersion)>("dadezGetVersion");
    // False as soon as one of the four pointers is null. SetUp asserts it, so no test goes on to
    // call through a null pointer.
    bool loaded() const { return list && test && setWorkers && version; }
};

// Built on the first call rather than at program start, and shared by the tests after that.
// compress, decompress and setLogger are still reached through test::Dll(); only the four exports
// above come from here.
const Exports &Dll() {
    static Exports exports;
    return exports;
}

// ---- What a call showed the host -----------------------------------------

struct Seen {
    // Neither 0 nor 1, the results the tests expect, so a call whose result was not stored cannot
    // pass for one that succeeded or failed.
    int result = -1;
    std::vector<std::string> lines;  // every report and record, in order
};

// Flattens a report to one line of text, so that two runs compare as vectors of strings. The
// output path is part of the line, so runs to be compared must be given the same destination. The
// context is left out.
std::string ReportLine(const test::Report &r) {
    return "report " + std::to_string(r.stage) + " " + std::to_string(r.byteCount) + " " +
           (r.isFolder ? "folder " : "file ") + test::Narrow(r.name) + " | " + test::Narrow(r.path);
}

// Reports and records interleaved as they came: the records logged since the
// previous report come before each report.
Seen *current = nullptr;
// Index in Records() of the first record not yet copied to `current`. These variables are shared
// state because Observe is a plain function and can capture nothing, so only one Observed call may
// run at a time.
size_t recordsSeen = 0;
// Chooses the answer to a first report; null means that each report is answered with continue.
int (*currentAnswer)(int firstReport) = nullptr;
// First reports seen in the current call. It is raised before the answer is asked for, so the
// answer functions count from 1.
int firstReports = 0;

// Copies only the records added since the last call and moves recordsSeen past them. Needs
// `current` to be set, so it runs only between Observed's setting and clearing of that pointer.
void TakeRecords() {
    for (; recordsSeen < Records().size(); ++recordsSeen) {
        const test::LogRecord &r = Records()[recordsSeen];
        current->lines.push_back("record " + std::to_string(r.level) + " " + test::Narrow(r.module) + " " +
                                 test::Narrow(r.tag) + " " + test::Narrow(r.text));
    }
}

// The progress callback of the observed calls. It takes the waiting records before adding its own
// line, which is what keeps records and reports in the order they came.
int __cdecl Observe(ProgressRecord *record) {
    TakeRecords();
    // A null name or path becomes an empty string here, as std::wstring cannot be built from a
    // null pointer; the two flags after them keep the difference.
    test::Report report = {record->stage, record->byteCount, record->context,
                           record->itemName ? record->itemName : L"", record->itemPath ? record->itemPath : L"",
                           record->itemName != nullptr, record->itemPath != nullptr, record->isFolder != 0};
    current->lines.push_back(ReportLine(report));
    // A file is first reported at its start, a folder at its end. Only these reports are counted
    // and put to the answer function; the later reports of a file are answered with continue.
    bool first = record->stage == DADEZ_STAGE_START || (record->stage == DADEZ_STAGE_END && record->isFolder);
    if (!first) return DADEZ_PROGRESS_CONTINUE;
    ++firstReports;
    return currentAnswer ? currentAnswer(firstReports) : DADEZ_PROGRESS_CONTINUE;
}

// Runs one unpacking or testing call and gathers what it showed.
Seen Observed(const std::function<int(ProgressCallback)> &call, int (*answer)(int) = nullptr) {
    Seen seen;
    // The records are emptied and recordsSeen goes back to 0 together. An index left over from an
    // earlier call would make TakeRecords pass over the first records of this one.
    Records().clear();
    current = &seen;
    recordsSeen = 0;
    currentAnswer = answer;
    firstReports = 0;
    seen.result = call(Observe);
    // Catches the records logged after the last report, and all of them when the call failed
    // before reporting anything.
    TakeRecords();
    // `seen` is local, so the pointer to it must not outlive this function.
    current = nullptr;
    return seen;
}

// Every name below `folder` (relative, sorted), to see that nothing was made.
void CollectNames(const std::wstring &folder, const std::wstring &prefix, std::vector<std::wstring> &names) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A folder that cannot be searched adds no names; the caller is not told.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        // Without this the walk would enter the folder itself and its parent again and again.
        if (name == L"." || name == L"..") continue;
        // Folders are listed as well as entered, so even an empty folder left behind changes the
        // list.
        names.push_back(prefix + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectNames(folder + L"\\" + name, prefix + name + L"\\", names);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    // The order in which files are found depends on the file system. Each level sorts the whole
    // list again, and the outermost call sorts last, so two snapshots of the same tree compare
    // equal.
    std::sort(names.begin(), names.end());
}

// The process's temporary folder, pointed at a folder of the test's own for
// the life of the object, so that anything written there is seen.
class PrivateTemp {
public:
    // The old values are read in the initializer list, before the body overwrites them; the
    // destructor puts them back. Both variables are replaced because Windows looks at TMP first
    // and then at TEMP when asked for the temporary folder.
    explicit PrivateTemp(const std::wstring &folder) : tmp_(Read(L"TMP")), temp_(Read(L"TEMP")) {
        CreateDirectoryW(folder.c_str(), nullptr);
        SetEnvironmentVariableW(L"TMP", folder.c_str());
        SetEnvironmentVariableW(L"TEMP", folder.c_str());
    }
    // Not copyable, as a copy's destructor would restore the old values while the first object was
    // still in use.
    PrivateTemp(const PrivateTemp &) = delete;
    PrivateTemp &operator=(const PrivateTemp &) = delete;
    ~PrivateTemp() {
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
    }

private:
    static std::wstring Read(const wchar_t *name) {
        // Starts as an empty string, which is what is returned for a variable that is not set.
        wchar_t buffer[MAX_PATH] = L"";
        GetEnvironmentVariableW(name, buffer, MAX_PATH);
        return buffer;
    }
    std::wstring tmp_, temp_;
};

// ---- Archives ------------------------------------------------------------

using robust::ZipEntry;

std::string Zip(const std::vector<ZipEntry> &entries) { return robust::ZipArchive(entries); }

// Works on a copy, so the entry passed in keeps its own checksum. The table gives b.txt the value
// 7 this way to get a checksum that does not match "beta".
ZipEntry WithCrc(ZipEntry entry, uint32_t crc) {
    entry.crc = crc;
    entry.crcGiven = true;
    return entry;
}

// Puts `data` in as it is and only labels it deflated: 8 is the ZIP method number for deflate, and
// nothing is compressed here. The size is given separately, so the table can claim 40 bytes for a
// text that is shorter than that.
ZipEntry Deflated(const std::string &name, const std::string &data, uint32_t size) {
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    entry.method = 8;
    entry.uncompressedSize = size;
    entry.crc = 0x12345678;
    entry.crcGiven = true;
    return entry;
}

// Changes the method number alone. The data stays as it was stored, so the number is the only
// thing out of place in the entry.
ZipEntry WithMethod(ZipEntry entry, uint16_t method) {
    entry.method = method;
    return entry;
}

// A complete end record is 22 bytes: the 4 of the signature and 18 more, here all zero. That means
// no entries, a directory of no size and no comment, which is a valid empty archive.
std::string EndRecord() {
    std::string bytes("PK\x05\x06", 4);
    bytes.append(18, '\0');
    return bytes;
}

// An archive the container opens through its ZIP64 locator, with no entries,
// whose own end record is cut short after its signature.
std::string CutEndRecordAfterZip64Locator() {
    std::string bytes;
    // The fields are written low half first, as ZIP is little-endian. The record takes 56 bytes in
    // all, and its size field holds 44 because it leaves out the signature and itself: 56 - 4 - 8.
    robust::Put32(bytes, 0x06064b50);  // ZIP64 end record
    robust::Put32(bytes, 44);
    robust::Put32(bytes, 0);
    robust::Put16(bytes, 45);
    robust::Put16(bytes, 45);
    robust::Put32(bytes, 0);
    robust::Put32(bytes, 0);
    for (int i = 0; i < 4; ++i) robust::Put32(bytes, 0);  // entries on the disk, entries (64-bit each)
    for (int i = 0; i < 4; ++i) robust::Put32(bytes, 0);  // directory size and offset
    robust::Put32(bytes, 0x07064b50);  // its locator
    robust::Put32(bytes, 0);
    // The 64-bit offset of the ZIP64 end record, in two halves. It is 0 because that record was
    // written first, so nothing may be put in front of it without changing this field.
    robust::Put32(bytes, 0);
    robust::Put32(bytes, 0);
    robust::Put32(bytes, 1);
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // Only 6 of the end record's 22 bytes are present.
    return bytes + std::string("PK\x05\x06\0\0", 6);
}

// Two entries, the second central header's signature broken: the walk ends
// after the first of the two entries the end record counts.
std::string DamagedSecondHeader() {
    std::string bytes = Zip({robust::StoredEntry("a.txt", "alpha"), robust::StoredEntry("b.txt", "beta")});
    size_t first = bytes.find(std::string("PK\x01\x02", 4));
    // The search starts behind the first signature's 4 bytes, otherwise it would find the first
    // header again.
    size_t second = bytes.find(std::string("PK\x01\x02", 4), first + 4);
    // Replaces the last byte of the signature only, so the rest of the header and the end record's
    // count of two stay as they were.
    if (second != std::string::npos) bytes[second + 3] = 'X';
    return bytes;
}

struct Case {
    // More than a label: the tests below choose their expectations by this text, by the prefix
    // "our ", the words "empty archive" and several whole names. Rewording a row can change what
    // is expected of it.
    const char *what;
    int mode;
    std::function<bool(const TempDir &, const std::wstring &)> make;  // writes the archive
    // Null where the host answers continue throughout. The listing test leaves out the rows that
    // have an answer, since a listing has no progress reports to answer.
    int (*answer)(int firstReport);
};

bool Pack(const TempDir &dir, const std::wstring &archive, int mode) {
    std::wstring tree = dir / L"tree";
    // The tree is made once for each `dir` and then reused. The worker count test packs it three
    // times and compares the archives byte for byte, so it must not be written anew with other
    // file times.
    if (!test::Exists(tree)) test::MakeMixedTree(dir, L"tree");
    if (test::Dll().compress(tree.c_str(), archive.c_str(), mode, nullptr, nullptr) != 0) return false;
    if (mode == DADEZ_MODE_KX) return true;
    // The standard writer's archive is picked up beside the tree under the tree's name and moved
    // to where the caller wants it. Replacing is allowed because a later round of the same test
    // packs to the same path.
    return MoveFileExW((dir / L"tree.zip").c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The number counts first reports, not all reports: the second item is skipped, the fourth stops
// the run, and the others go on.
int SkipSecondStopFourth(int first) {
    return first == 2 ? DADEZ_PROGRESS_SKIP : first == 4 ? DADEZ_PROGRESS_STOP : DADEZ_PROGRESS_CONTINUE;
}
int StopFirst(int) { return DADEZ_PROGRESS_STOP; }

// Builds the table afresh on each call. The archives of bytes are put together here, while a row's
// `make` only writes them, or packs the tree, once a test has a folder for it.
std::vector<Case> Cases() {
    auto bytes = [](std::string content) {
        // `content` is captured by value because the returned function is called long after
        // `bytes` has returned. The same holds for `mode` below.
        return [content](const TempDir &, const std::wstring &archive) { return test::WriteFileBytes(archive, content); };
    };
    auto packed = [](int mode) {
        return [mode](const TempDir &dir, const std::wstring &archive) { return Pack(dir, archive, mode); };
    };
    // 140 components of 240 units: past the 32,767 units a path may have
    // wherever the destination lies, while each component and the name fit.
    std::string longName(240, 'n');
    // Gives 140 * 240 characters and 139 separators, 33,739 in all. That is over 32,767 even
    // before a destination is added, and still under the 65,535 that a ZIP name field can hold.
    for (int i = 1; i < 140; ++i) longName += "\\" + std::string(240, 'n');
    std::string crcKx = Zip({robust::KxFileEntry("a.txt", "alpha"), WithCrc(robust::KxFileEntry("b.txt", "beta"), 7)});
    std::string kxCut = Zip({robust::KxFileEntry("a.txt", "alpha")});
    // Only the third byte of the packed data differs from a sound entry; name, method and the
    // other fields stay as KxFileEntry made them.
    std::string brokenStream = robust::KxFileEntry("b.txt", "beta").data;
    brokenStream[2] = '\x7f';
    ZipEntry brokenKx = robust::KxFileEntry("b.txt", "beta");
    brokenKx.data = brokenStream;
    const int S = DADEZ_MODE_STANDARD, K = DADEZ_MODE_KX;
    return {
        {"our standard archive", S, packed(S), nullptr},
        {"our KX archive", K, packed(K), nullptr},
        {"our standard archive, skip and stop answers", S, packed(S), SkipSecondStopFourth},
        {"our KX archive, skip and stop answers", K, packed(K), SkipSecondStopFourth},
        {"our KX archive, the first report stopped", K, packed(K), StopFirst},
        {"a wrong CRC-32", S,
         bytes(Zip({robust::StoredEntry("a.txt", "alpha"), WithCrc(robust::StoredEntry("b.txt", "beta"), 7)})), nullptr},
        {"a wrong CRC-32 in KX", K, bytes(crcKx), nullptr},
        {"a KX stream that does not decode", K, bytes(Zip({robust::KxFileEntry("a.txt", "alpha"), brokenKx})), nullptr},
        {"deflated data that does not inflate", S, bytes(Zip({Deflated("a.txt", "not deflate data at all", 40)})),
         nullptr},
        {"a method the format does not read", S,
         bytes(Zip({robust::StoredEntry("a.txt", "alpha"), WithMethod(robust::StoredEntry("b.txt", "beta"), 14)})),
         nullptr},
        {"a deflated entry in KX", K, bytes(Zip({Deflated("a.txt", "x", 1)})), nullptr},
        {"a KX file entry without its size text", K, bytes(Zip({robust::StoredEntry("a.txt", "alpha")})), nullptr},
        {"a dot-dot name", S, bytes(Zip({robust::StoredEntry("ok.txt", "1"), robust::StoredEntry("..\\evil.txt", "2")})),
         nullptr},
        {"a drive name", K, bytes(Zip({robust::KxFileEntry("C:\\evil.txt", "2")})), nullptr},
        {"a device name", S, bytes(Zip({robust::StoredEntry("sub\\nul.txt", "2")})), nullptr},
        {"names that differ in case only", S,
         bytes(Zip({robust::StoredEntry("same.txt", "1"), robust::StoredEntry("SAME.txt", "2")})), nullptr},
        {"a file where a folder goes", K,
         bytes(Zip({robust::KxFileEntry("a", "1"), robust::KxFileEntry("a\\b.txt", "2")})), nullptr},
        {"an output path too long", S,
         bytes(Zip({robust::StoredEntry(longName, "1")})), nullptr},
        {"folders and files", K,
         bytes(Zip({robust::FolderEntry("d\\"), robust::FolderEntry("d\\e\\"), robust::KxFileEntry("d\\e\\f.txt", "f")})),
         nullptr},
        {"an empty archive", S, bytes(EndRecord()), nullptr},
        {"an empty archive in KX", K, bytes(EndRecord()), nullptr},
        {"an end record cut short after a ZIP64 locator", S, bytes(CutEndRecordAfterZip64Locator()), nullptr},
        {"not an archive", K, bytes("just some text, not an archive at all"), nullptr},
        {"a central directory cut short", S, bytes(DamagedSecondHeader()), nullptr},
    };
}

class ListAndTest : public ::testing::Test {
protected:
    // Both sets of exports must be there, as the tests call through them without further checks.
    // The logger feeds Records(), from which Observed and the listing tests read.
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        ASSERT_TRUE(Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
    }
    // The logger and the worker count belong to the loaded DLL and would carry over into the next
    // test. This also runs when an assertion ended the test early.
    void TearDown() override {
        test::Dll().setLogger(nullptr, nullptr);
        Dll().setWorkers(0);
    }
};

TEST_F(ListAndTest, VersionIsTheHeaders) {
    EXPECT_EQ(Dll().version(), DADEZ_VERSION_NUMBER);
    // The number holds the major version from bit 16 up, the minor in bits 8 to 15 and the patch
    // in bits 0 to 7. A version 1.2.3, for instance, would be 0x010203.
    EXPECT_EQ(Dll().version() >> 16, DADEZ_VERSION_MAJOR);
    EXPECT_EQ((Dll().version() >> 8) & 0xFF, DADEZ_VERSION_MINOR);
    EXPECT_EQ(Dll().version() & 0xFF, DADEZ_VERSION_PATCH);
}

TEST_F(ListAndTest, EntryRecordHasTheDocumentedLayout) {
#if defined(_WIN64)
    // Same order as `actual` below, in which the last two values stand out: 80 is the size of the
    // whole record and 73 the offset of kxSizeText, the byte right after isFolder at 72. The
    // record is padded up to a multiple of 8.
    const size_t offsets[] = {0, 8, 16, 24, 32, 40, 48, 52, 56, 60, 64, 68, 72, 80, 73};
#else
    // With 4-byte pointers the fields from `name` on move forward: `name` is at 28 instead of 32,
    // and the record ends at 64.
    const size_t offsets[] = {0, 8, 16, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 61};
#endif
    // Compared with `offsets` by position, so a new field needs its value at the same place in all
    // three lists.
    const size_t actual[] = {offsetof(DadezEntry, size),          offsetof(DadezEntry, packedSize),
                             offsetof(DadezEntry, lastWriteTime), offsetof(DadezEntry, context),
                             offsetof(DadezEntry, name),          offsetof(DadezEntry, refusal),
                             offsetof(DadezEntry, index),         offsetof(DadezEntry, dosDateTime),
                             offsetof(DadezEntry, attributes),    offsetof(DadezEntry, externalAttributes),
                             offsetof(DadezEntry, crc32),         offsetof(DadezEntry, method),
                             offsetof(DadezEntry, isFolder),      sizeof(DadezEntry),
                             offsetof(DadezEntry, kxSizeText)};
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) EXPECT_EQ(actual[i], offsets[i]) << i;
}

// Testing goes as unpacking into an empty folder goes, and makes nothing:
// neither the destination nor anything in the temporary folder.
TEST_F(ListAndTest, TestingShowsWhatUnpackingIntoAnEmptyFolderShows) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Lies inside `dir`, so the two snapshots below also cover what is written to the
        // temporary folder.
        PrivateTemp temp(dir / L"temp");
        std::wstring archive = dir / L"in.zip", out = dir / L"out";
        ASSERT_TRUE(c.make(dir, archive));
        // The workers' count is left at its default: decoding ahead as unpacking does.
        Seen unpacked = Observed([&](ProgressCallback cb) {
            return test::Dll().decompress(archive.c_str(), out.c_str(), c.mode, cb, nullptr);
        }, c.answer);
        // Testing must start as unpacking did, with no destination. Files left here would also
        // make the check for `out` further down fail.
        test::RemoveTree(out);
        ASSERT_FALSE(test::Exists(out));
        std::vector<std::wstring> before;
        // Taken after unpacking's output is gone and right before testing. The archive, the packed
        // tree and the temporary folder are in both snapshots, so a difference can only come from
        // the testing call.
        CollectNames(dir.path(), L"", before);
        Seen tested = Observed([&](ProgressCallback cb) {
            // Given the same destination as unpacking although nothing is written there, since the
            // reports name the output paths.
            return Dll().test(archive.c_str(), out.c_str(), c.mode, cb, nullptr);
        }, c.answer);
        EXPECT_EQ(tested.result, unpacked.result);
        // Compares text and order, so a record that comes before another report than it did in
        // unpacking counts as a difference too.
        EXPECT_EQ(tested.lines, unpacked.lines);
        EXPECT_FALSE(test::Exists(out));
        std::vector<std::wstring> after;
        CollectNames(dir.path(), L"", after);
        EXPECT_EQ(after, before);
    }
}

// Testing fails where unpacking does, and only there.
TEST_F(ListAndTest, TestingFailsOnEveryDamagedOrHostileArchive) {
    int sound = 0, failed = 0;
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::wstring archive = dir / L"in.zip";
        ASSERT_TRUE(c.make(dir, archive));
        int result = Dll().test(archive.c_str(), (dir / L"out").c_str(), c.mode, nullptr, nullptr);
        // Without a progress callback, the answers of the table play no part.
        bool expectSound = std::string(c.what).find("our ") == 0 || std::string(c.what) == "folders and files";
        EXPECT_EQ(result, expectSound ? 0 : 1);
        (result == 0 ? sound : failed) += 1;
    }
    // The five rows whose names begin with "our " and "folders and files". The exact count notices
    // a renamed or added row that changes sides; the check below notices a table that lost its
    // failing rows.
    EXPECT_EQ(sound, 6);
    EXPECT_GT(failed, 15);
}

TEST_F(ListAndTest, NullArgumentsAndUnknownModesFail) {
    TempDir dir;
    std::wstring archive = dir / L"in.zip";
    // A sound archive in the mode used below, so each failure comes from the one bad argument and
    // not from the file.
    ASSERT_TRUE(Pack(dir, archive, DADEZ_MODE_KX));
    auto ignore = [](const DadezEntry *) { return 0; };
    EXPECT_EQ(Dll().list(nullptr, DADEZ_MODE_KX, ignore, nullptr), 1);
    EXPECT_EQ(Dll().list(archive.c_str(), DADEZ_MODE_KX, nullptr, nullptr), 1);
    // 7 is neither of the two modes.
    EXPECT_EQ(Dll().list(archive.c_str(), 7, ignore, nullptr), 1);
    EXPECT_EQ(Dll().test(nullptr, (dir / L"o").c_str(), DADEZ_MODE_KX, nullptr, nullptr), 1);
    EXPECT_EQ(Dll().test(archive.c_str(), nullptr, DADEZ_MODE_KX, nullptr, nullptr), 1);
    EXPECT_EQ(Dll().test(archive.c_str(), (dir / L"o").c_str(), 7, nullptr, nullptr), 1);
    // A negative count is answered with -1, where a valid one returns the count set before it.
    EXPECT_EQ(Dll().setWorkers(-1), -1);
}

// ---- The listing ---------------------------------------------------------

struct Listed {
    // Name and refusal are copied into strings of their own. `record` still holds the pointers the
    // callback was given, and the tests read only its numbers and its context.
    std::wstring name;
    std::wstring refusal;
    // Kept apart from the text, so that a refusal with an empty reason would still count as one.
    bool refused;
    DadezEntry record;
};

struct Listing {
    std::vector<Listed> entries;
    // Negative for no stop; otherwise the number of entries after which Collect ends the listing.
    int stopAfter = -1;
};

int __cdecl Collect(const DadezEntry *entry) {
    // The context is the Listing passed as the last argument of the list call; a call that uses
    // Collect must pass one.
    Listing *listing = static_cast<Listing *>(entry->context);
    Listed listed = {entry->name, entry->refusal ? entry->refusal : L"", entry->refusal != nullptr, *entry};
    listing->entries.push_back(listed);
    // Any answer but 0 ends the listing. With stopAfter at 2, the first entry gives 0 and the
    // second gives 1, so the entry that stops the listing is still collected.
    return listing->stopAfter >= 0 && static_cast<int>(listing->entries.size()) >= listing->stopAfter ? 1 : 0;
}

uint64_t FileTimeOf(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // 0 stands for a file whose attributes could not be read, and so will not match a listed
    // entry's real time.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// Our own archives: the entries in the order unpacking reports them, with the
// sizes, times and kinds of what unpacking writes.
TEST_F(ListAndTest, ListingShowsWhatUnpackingWrites) {
    for (int mode : {DADEZ_MODE_STANDARD, DADEZ_MODE_KX}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        std::wstring archive = dir / L"in.zip", out = dir / L"out";
        ASSERT_TRUE(Pack(dir, archive, mode));
        Listing listing;
        Records().clear();
        ASSERT_EQ(Dll().list(archive.c_str(), mode, Collect, &listing), 0);
        // Listing a sound archive logs nothing at all.
        EXPECT_TRUE(Records().empty());
        test::ProgressScript script;
        ASSERT_EQ(test::Dll().decompress(archive.c_str(), out.c_str(), mode, test::RecordingProgress, &script), 0);
        std::vector<test::Report> firsts;
        // Picks one report for each item by the same rule as Observe: a file's start or a folder's
        // end. That makes the list line up with the listing entry by entry.
        for (const test::Report &r : script.reports)
            if (r.stage == DADEZ_STAGE_START || (r.stage == DADEZ_STAGE_END && r.isFolder)) firsts.push_back(r);
        ASSERT_EQ(listing.entries.size(), firsts.size());
        for (size_t i = 0; i < firsts.size(); ++i) {
            const Listed &e = listing.entries[i];
            SCOPED_TRACE(test::Narrow(e.name));
            EXPECT_WEQ(e.name, firsts[i].name);
            EXPECT_EQ(e.record.index, i);
            EXPECT_EQ(e.record.context, &listing);
            EXPECT_FALSE(e.refused);
            EXPECT_EQ(e.record.isFolder != 0, firsts[i].isFolder);
            EXPECT_EQ((e.record.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, firsts[i].isFolder);
            // KX entries carry method 0, and standard entries with content must be deflated, which
            // is 8. For an empty file or a folder the value is compared with itself, so any method
            // passes.
            EXPECT_EQ(e.record.method, mode == DADEZ_MODE_KX ? 0u : e.record.size ? 8u : e.record.method);
            std::wstring written = firsts[i].path;
            if (!firsts[i].isFolder) {
                std::string bytes;
                ASSERT_TRUE(test::ReadFileBytes(written, bytes));
                EXPECT_EQ(e.record.size, bytes.size());
                EXPECT_EQ(FileTimeOf(written), e.record.lastWriteTime);
                // The checksum is compared with that of the unpacked bytes in standard mode only.
                if (mode == DADEZ_MODE_STANDARD) {
                    EXPECT_EQ(e.record.crc32, robust::Crc32(bytes));
                }
            } else {
                EXPECT_EQ(e.record.size, 0u);
            }
        }
    }
}

// The host's answer stops the listing at once.
TEST_F(ListAndTest, TheHostsAnswerStopsTheListing) {
    TempDir dir;
    std::wstring archive = dir / L"in.zip";
    ASSERT_TRUE(Pack(dir, archive, DADEZ_MODE_KX));
    Listing all, two;
    ASSERT_EQ(Dll().list(archive.c_str(), DADEZ_MODE_KX, Collect, &all), 0);
    two.stopAfter = 2;
    EXPECT_EQ(Dll().list(archive.c_str(), DADEZ_MODE_KX, Collect, &two), 1);
    // The archive must hold more than two entries, or the second listing would have ended by
    // itself and shown nothing about stopping.
    EXPECT_GT(all.entries.size(), 2u);
    EXPECT_EQ(two.entries.size(), 2u);
}

// Where unpacking refuses an entry, the listing says so with the same reason;
// an archive unpacking refuses as a whole fails the listing with the same
// record; an empty archive lists nothing, and only one whose end record is
// whole.
TEST_F(ListAndTest, ListingRefusesWhatUnpackingRefuses) {
    for (const Case &c : Cases()) {
        if (c.answer) continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::wstring archive = dir / L"in.zip", out = dir / L"out";
        ASSERT_TRUE(c.make(dir, archive));
        Records().clear();
        Listing listing;
        int listed = Dll().list(archive.c_str(), c.mode, Collect, &listing);
        // A copy, because the same list is emptied and filled again by the unpacking call that
        // follows.
        std::vector<test::LogRecord> listRecords = Records();
        Records().clear();
        int unpacked = test::Dll().decompress(archive.c_str(), out.c_str(), c.mode, nullptr, nullptr);
        std::vector<test::LogRecord> unpackRecords = Records();
        std::string what = c.what;
        // Covers both modes. Listing an empty archive succeeds without an entry or a record, while
        // unpacking the same archive fails, so these rows must leave before the comparisons below.
        if (what.find("empty archive") != std::string::npos) {
            EXPECT_EQ(listed, 0);
            EXPECT_TRUE(listing.entries.empty());
            EXPECT_TRUE(listRecords.empty());
            EXPECT_EQ(unpacked, 1);
            continue;
        }
        bool wholeRefusal = what == "not an archive" || what == "a central directory cut short" ||
                            what == "an end record cut short after a ZIP64 locator";
        // Refused entries do not make the listing fail: it returns 0 and marks them. Only an
        // archive that is refused as a whole gives 1.
        EXPECT_EQ(listed, wholeRefusal ? 1 : 0);
        // The container opens this one and counts no entries; its end record is not whole.
        if (what == "an end record cut short after a ZIP64 locator" && !listRecords.empty()) {
            EXPECT_WEQ(listRecords[0].text, L"Failed to get file count.");
        }
        if (listed == 1) {
            // Refused as a whole: unpacking failed with the same one record (a
            // damaged directory is found at its end, after the entries before it).
            EXPECT_EQ(unpacked, 1);
            // The counts are asserted first, as the lines below read element 0 of both lists.
            ASSERT_EQ(listRecords.size(), 1u);
            ASSERT_EQ(unpackRecords.size(), 1u);
            EXPECT_WEQ(listRecords[0].text, unpackRecords[0].text);
            EXPECT_WEQ(listRecords[0].tag, unpackRecords[0].tag);
            continue;
        }
        EXPECT_TRUE(listRecords.empty());
        const Listed *refused = nullptr;
        for (const Listed &e : listing.entries)
            if (e.refused) {
                // Points into listing.entries, which no longer grows at this stage, so the pointer
                // stays good. Only the first refused entry is kept.
                refused = &e;
                break;
            }
        bool unpackRefused = false;
        for (const test::LogRecord &r : unpackRecords)
            if (r.text.find(L"Refused entry '") == 0) {
                unpackRefused = true;
                if (refused) {
                    // The record is put together from what the listing gave, the entry's name and
                    // its reason, so both must match unpacking's wording exactly.
                    EXPECT_WEQ(r.text, L"Refused entry '" + refused->name + L"': " + refused->refusal);
                }
            }
        // The output path's length depends on the destination: not the listing's to judge.
        if (what == "an output path too long") {
            EXPECT_TRUE(unpackRefused);
            EXPECT_EQ(refused, nullptr);
            continue;
        }
        // Refusals the listing cannot see without decoding are data faults, not refusals.
        if (what == "a KX file entry without its size text") {
            // The listing marks this entry as refused, but for unpacking only the failing result
            // is checked, not the wording of its record.
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(unpacked, 1);
            continue;
        }
        // Either both refuse an entry or neither does. Rows with damaged data or a wrong checksum
        // pass here with no refusal on either side, although unpacking them fails.
        EXPECT_EQ(refused != nullptr, unpackRefused);
        if (unpacked == 0) {
            EXPECT_EQ(refused, nullptr);
        }
    }
}

// ---- The worker count ----------------------------------------------------

std::string Bytes(const std::wstring &path) {
    std::string bytes;
    test::ReadFileBytes(path, bytes);
    return bytes;
}

// The same archives, reports and records for 1, 2 and 8 workers, the host's
// count taking the place of DADEZ_THREADS.
TEST_F(ListAndTest, WorkerCountChangesSpeedOnly) {
    // 3 is none of the counts tried below, so the environment's setting cannot be mistaken for the
    // host's.
    test::ThreadSetting environment(3);
    for (int mode : {DADEZ_MODE_STANDARD, DADEZ_MODE_KX}) {
        SCOPED_TRACE(mode);
        std::string firstArchive;
        Seen firstUnpack, firstTest;
        // One folder for all three counts, so that Pack finds the tree again and packs the same
        // files with the same times.
        TempDir dir;
        std::wstring archive = dir / L"in.zip";
        for (int count : {1, 2, 8}) {
            SCOPED_TRACE(count);
            Dll().setWorkers(count);
            // setWorkers returns the count that was in force before the call, so setting the same
            // value twice reads it back.
            EXPECT_EQ(Dll().setWorkers(count), count);
            ASSERT_TRUE(Pack(dir, archive, mode));
            std::wstring out = L"C:\\dadez-worker-count-out";
            // A fixed path outside `dir`, so an earlier run may have left something there; it is
            // cleared before unpacking and again before testing.
            test::RemoveTree(out);
            Seen unpacked = Observed([&](ProgressCallback cb) {
                return test::Dll().decompress(archive.c_str(), out.c_str(), mode, cb, nullptr);
            });
            test::RemoveTree(out);
            Seen tested = Observed([&](ProgressCallback cb) {
                return Dll().test(archive.c_str(), out.c_str(), mode, cb, nullptr);
            });
            EXPECT_EQ(unpacked.result, 0);
            EXPECT_EQ(tested.result, 0);
            if (count == 1) {
                // The run with one worker is the measure for the other two.
                firstArchive = Bytes(archive);
                firstUnpack = unpacked;
                firstTest = tested;
                continue;
            }
            // Compared inside EXPECT_TRUE so that a failure does not print two whole archives.
            EXPECT_TRUE(Bytes(archive) == firstArchive);
            EXPECT_EQ(unpacked.lines, firstUnpack.lines);
            EXPECT_EQ(tested.lines, firstTest.lines);
        }
    }
    // The loop's last count was 8, which this call returns while setting 0; the next call returns
    // that 0.
    EXPECT_EQ(Dll().setWorkers(0), 8);
    EXPECT_EQ(Dll().setWorkers(0), 0);
}

}  // namespace
