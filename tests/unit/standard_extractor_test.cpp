// The standard extractor on archives built entry by entry: its progress, its
// failure records, hostile names, damaged data, and attributes and times.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "container/ZipContainer.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "standard/StandardExtractor.h"
#include "TestSupport.h"

namespace {

using test::Records;
using test::Report;
using test::TempDir;

// ---- Building archives ----------------------------------------------------

const unsigned long kDosTime = (((2019u - 1980u) << 25) | (12u << 21) | (31u << 16)) |
                               ((23u << 11) | (59u << 5) | (58u / 2));  // 2019-12-31 23:59:58

// One archive member. The defaults let a test give just a name and its data; the later fields
// follow by position, so {"m.bin", "raw bytes", 0x20, 0} is a stored entry with plain attributes.
// A field added in the middle would shift such lists.
struct Entry {
    std::string name;  // UTF-8, as stored
    std::string data;
    // Handed to the zip library as external_fa: Windows attributes in the low half and, in the
    // test on Unix archives, mode bits in the high half.
    unsigned long external = 0x20;
    int method = Z_DEFLATED;  // or 0, stored
    unsigned long dosDate = kDosTime;
};

// Writes the entries in the order given, which the tests rely on, since some outcomes depend on
// which entry came first. After a failure `ok` short-circuits further opens and writes, while the
// loop still runs to its end and the archive is closed.
bool BuildArchive(const std::wstring &path, const std::vector<Entry> &entries) {
    zipFile archive = CreateArchiveUtf16(path.c_str());
    if (!archive) return false;
    bool ok = true;
    for (const Entry &e : entries) {
        zip_fileinfo info = {};
        info.dosDate = e.dosDate;
        info.external_fa = e.external;
        // Method 0 goes with level 0, so the data is stored byte for byte; any other method gets
        // the default compression level.
        ok = ok && zipOpenNewFileInZip(archive, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       e.method, e.method ? Z_DEFAULT_COMPRESSION : 0) == ZIP_OK;
        // An entry without data gets its header but no write call. That is how both the folders
        // ("docs/") and the empty files come about.
        ok = ok && (e.data.empty() ||
                    zipWriteInFileInZip(archive, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK);
        zipCloseFileInZip(archive);
    }
    zipClose(archive, nullptr);
    return ok;
}

// Little-endian fields of the first entry's headers, for damaging an archive.
struct RawArchive {
    // The whole archive file in memory. The first local header must stand at offset 0 and the end
    // record must be the last 22 bytes, which holds for what BuildArchive makes: nothing in front
    // and no archive comment.
    std::string bytes;
    // The end record is 22 bytes long when no comment follows it, and the offset of the central
    // directory stands 16 bytes into it. That offset also leads to the first entry's central
    // header.
    size_t central() const { return Read32(bytes.size() - 22 + 16); }
    // A local header has 30 fixed bytes, then the name and the extra field, whose lengths stand at
    // 26 and 28. For "d.txt" without an extra field the data begins at 30 + 5 + 0 = 35.
    size_t dataStart() const { return 30 + Read16(26) + Read16(28); }
    // Each byte passes through unsigned char because a plain char may be negative and would smear
    // its sign over the higher bits. The top byte is widened before the shift by 24 so that it
    // cannot run into the sign bit of an int.
    unsigned long Read32(size_t at) const {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
               static_cast<unsigned char>(bytes[at + 2]) << 16 |
               static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    }
    unsigned Read16(size_t at) const {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    }
    // Overwrites `width` bytes in place, lowest first: value 14 with width 2 becomes 0E 00. The
    // length of `bytes` stays the same, so central() and dataStart() remain valid after a change.
    void Write(size_t at, unsigned long value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    // A field of the local header (offset there) and its twin in the central
    // header, two bytes further on: method 8, CRC-32 14, uncompressed size 22.
    void SetField(size_t localOffset, unsigned long value, int width = 4) {
        Write(localOffset, value, width);
        // The central header has one more two-byte field near its start, so method 8 becomes 10,
        // CRC-32 14 becomes 16 and size 22 becomes 24. Both copies must change together: the unzip
        // library compares them when it opens an entry, and a mismatch would fail there, before
        // the check a test is after.
        Write(central() + localOffset + 2, value, width);
    }
};

// Loads the archive, lets `change` edit the image, and writes it back over the same file. It has
// to run after BuildArchive has closed the archive, as the end record exists only then.
bool Damage(const std::wstring &path, const std::function<void(RawArchive &)> &change) {
    RawArchive raw;
    if (!test::ReadFileBytes(path, raw.bytes)) return false;
    change(raw);
    return test::WriteFileBytes(path, raw.bytes);
}

// ---- Running the extractor --------------------------------------------------

struct Extraction {
    // Stays false when the archive cannot even be opened, so tests that expect a failure also look
    // at the log records, the reports or the files to tell which failure it was.
    bool result = false;
    test::ProgressScript script;
};

// Opens, extracts and closes with a handler of its own, so no state of one handler passes to the
// next run. With no `answer` given, the tests expect the extraction to run through undisturbed.
Extraction Extract(const std::wstring &archive, const std::wstring &destination,
                   int (*answer)(const Report &, test::ProgressScript &) = nullptr) {
    Extraction run;
    run.script.answer = answer;
    UnzipHandler handler;
    // Attached before open so that the first report is already recorded. The script's address
    // travels along as the context, and RecordingProgress gets back to this run through it.
    Progress::Attach(handler.progress, test::RecordingProgress, &run.script);
    if (handler.open(archive.c_str())) {
        run.result = handler.extractAll(destination.c_str());
        handler.close();
    }
    return run;
}

// The date is the high word and the time the low word: kDosTime splits into 0x4F9F and 0xBF7D. DOS
// times are local, and LocalFileTimeToFileTime applies the zone offset in force now, not the one
// of the date, so the tests expect the extractor to follow the same rule.
FILETIME UtcOfDos(unsigned long dos) {
    FILETIME local, utc;
    DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos), &local);
    LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

// Exact to 100 nanoseconds, with no tolerance. DOS times come in steps of two seconds, so the
// expected value has no fraction to lose.
bool SameTime(const FILETIME &a, const FILETIME &b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Gives each test its own temporary folder and an empty record list. The log receiver and the list
// are shared by the whole process, hence the clearing before a test and the uninstalling after it.
class StandardExtractor : public ::testing::Test {
protected:
    void SetUp() override {
        Log::Install(test::RecordingCallback, nullptr);
        Records().clear();
    }
    void TearDown() override { Log::Install(nullptr, nullptr); }
    // Must be declared before `archive` and `out`, whose initialisers use it; members are
    // initialised in the order of declaration. Neither path exists yet when a test begins.
    TempDir dir;
    std::wstring archive = dir / L"in.zip";
    std::wstring out = dir / L"out";
};

// ---- Progress and what lands on disk ---------------------------------------

TEST_F(StandardExtractor, ReportsEachEntryAndCopiesChunkByChunk) {
    // Two full chunks of 65536 and a rest of 1234, which gives the three data reports expected
    // below. "exact.bin" covers the other edge: one full chunk, with no empty report after it.
    std::string big = test::NoiseBytes(2 * 65536 + 1234);
    ASSERT_TRUE(BuildArchive(archive, {{"docs/", ""}, {"docs/big.bin", big}, {"empty.txt", ""},
                                       {"exact.bin", test::TextBytes(65536)}}));
    Extraction run = Extract(archive, out);
    ASSERT_TRUE(run.result);

    // One row per report, in order. A folder gives a single end report, an empty file a start and
    // an end, and data reports carry a byte count but no name or path.
    struct Expected {
        int stage;
        unsigned bytes;
        const wchar_t *name;  // null: the texts must be null
        bool folder;
    } expected[] = {
        {DADEZ_STAGE_END, 0, L"docs\\", true},
        {DADEZ_STAGE_START, 0, L"docs\\big.bin", false},
        {DADEZ_STAGE_DATA, 65536, nullptr, false},
        {DADEZ_STAGE_DATA, 65536, nullptr, false},
        {DADEZ_STAGE_DATA, 1234, nullptr, false},
        {DADEZ_STAGE_END, 0, L"docs\\big.bin", false},
        {DADEZ_STAGE_START, 0, L"empty.txt", false},
        {DADEZ_STAGE_END, 0, L"empty.txt", false},
        {DADEZ_STAGE_START, 0, L"exact.bin", false},
        {DADEZ_STAGE_DATA, 65536, nullptr, false},
        {DADEZ_STAGE_END, 0, L"exact.bin", false},
    };
    // An ASSERT, because the loop indexes `expected` by the number of reports received and would
    // read past the table if there were more.
    ASSERT_EQ(run.script.reports.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < run.script.reports.size(); ++i) {
        const Report &r = run.script.reports[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.stage, expected[i].stage);
        EXPECT_EQ(r.byteCount, expected[i].bytes);
        EXPECT_EQ(r.isFolder, expected[i].folder);
        // Checks whether the text pointer was null, apart from the text itself, since a recorded
        // null and a recorded empty string would otherwise look the same.
        EXPECT_EQ(r.nameSet, expected[i].name != nullptr);
        EXPECT_EQ(r.pathSet, expected[i].name != nullptr);
        if (expected[i].name) {
            EXPECT_WEQ(r.name, expected[i].name);
            EXPECT_WEQ(r.path, out + L"\\" + expected[i].name);
        }
        // The context is the address of the script inside Extract. It equals the one here when the
        // returned local is built directly in the caller's object, so Extract should keep its
        // single named result and single return.
        EXPECT_EQ(r.context, &run.script);
    }

    std::string back;
    ASSERT_TRUE(test::ReadFileBytes(out + L"\\docs\\big.bin", back));
    // Compared as a bool so that a failure does not print some 130 KB of noise.
    EXPECT_TRUE(back == big);
    ASSERT_TRUE(test::ReadFileBytes(out + L"\\empty.txt", back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(Records().empty());
}

// The high half of the attributes overlaps the flag bits of CreateFile. Passed on whole,
// 0x64000000 would ask for 0x40000000 overlapped, 0x20000000 unbuffered and 0x04000000
// delete-on-close, and the file would be gone after its handle closes.
TEST_F(StandardExtractor, ArchivesFromUnixKeepTheirModeOutOfCreateFile) {
    // Mode bits in the high half: -rw-r--r-- file, drwxr-xr-x folder, and a
    // word with overlapped, no-buffering and delete-on-close set.
    ASSERT_TRUE(BuildArchive(archive, {{"unix/", "", 0x41ED0010ul},
                                       {"unix/a.txt", "alpha", 0x81A40000ul},
                                       {"unix/b.txt", test::TextBytes(70000), 0x81A40020ul},
                                       {"flags.txt", "flags", 0x64000000ul},
                                       {"ones.txt", "ones", 0xFFFFFFFFul}}));
    ASSERT_TRUE(Extract(archive, out).result);
    std::string back;
    ASSERT_TRUE(test::ReadFileBytes(out + L"\\unix\\a.txt", back));
    EXPECT_EQ(back, "alpha");
    // 70000 bytes take two writes, 65536 and 4464. The second has an odd length that an unbuffered
    // handle would refuse.
    ASSERT_TRUE(test::ReadFileBytes(out + L"\\unix\\b.txt", back));
    EXPECT_EQ(back, test::TextBytes(70000));
    ASSERT_TRUE(test::ReadFileBytes(out + L"\\flags.txt", back));  // not deleted on close
    EXPECT_EQ(back, "flags");
    EXPECT_TRUE(test::Exists(out + L"\\ones.txt"));
    EXPECT_TRUE(Records().empty());
}

// A file that already carries the read-only attribute cannot be opened again for writing, so the
// order in which attributes and times are applied matters. "plain.txt" is the control without that
// attribute, and it is empty, so times must be set without any data as well.
TEST_F(StandardExtractor, ReadOnlyFilesGetTheEntrysTimesToo) {
    ASSERT_TRUE(BuildArchive(archive, {{"locked.txt", "kept", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
                                       {"plain.txt", "", FILE_ATTRIBUTE_ARCHIVE}}));
    ASSERT_TRUE(Extract(archive, out).result);
    FILETIME wanted = UtcOfDos(kDosTime);
    for (const wchar_t *name : {L"locked.txt", L"plain.txt"}) {
        std::wstring path = out + L"\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << test::Narrow(name);
        EXPECT_TRUE(SameTime(data.ftLastWriteTime, wanted)) << test::Narrow(name);
        EXPECT_TRUE(SameTime(data.ftCreationTime, wanted) || data.ftCreationTime.dwHighDateTime == 0)
            << test::Narrow(name);  // Wine may keep no creation time
    }
    // For a missing file GetFileAttributesW returns a value with all bits set, which would pass
    // this check; the loop above has already asserted that both files exist.
    EXPECT_NE(GetFileAttributesW((out + L"\\locked.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(GetFileAttributesW((out + L"\\plain.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(StandardExtractor, AnswersToTheFirstReportAndDuringTheCopy) {
    std::string big = test::TextBytes(3 * 65536);
    ASSERT_TRUE(BuildArchive(archive, {{"one.txt", "1"}, {"two.bin", big}, {"three.txt", "3"}}));

    // A skip at the first entry leaves it out; extraction goes on.
    Extraction skipped = Extract(archive, out, [](const Report &r, test::ProgressScript &) {
        // Only the start report of "one.txt" gets the skip. Its name must be compared too, or the
        // other files would be left out as well.
        return r.stage == DADEZ_STAGE_START && r.name == L"one.txt" ? DADEZ_PROGRESS_SKIP : DADEZ_PROGRESS_CONTINUE;
    });
    EXPECT_TRUE(skipped.result);
    EXPECT_FALSE(test::Exists(out + L"\\one.txt"));
    EXPECT_TRUE(test::Exists(out + L"\\three.txt"));

    // Stopping during the copy leaves what was written, reports stage 3 and fails.
    test::RemoveTree(out);
    Extraction stopped = Extract(archive, out, [](const Report &r, test::ProgressScript &) {
        // "one.txt" also sends a data report, but of 1 byte, so the first full chunk is that of
        // "two.bin". The stop falls there, with two more chunks to come.
        return r.stage == DADEZ_STAGE_DATA && r.byteCount == 65536 ? DADEZ_PROGRESS_STOP : DADEZ_PROGRESS_CONTINUE;
    });
    EXPECT_FALSE(stopped.result);
    std::string back;
    ASSERT_TRUE(test::ReadFileBytes(out + L"\\two.bin", back));
    // A chunk is reported after it has been written, so the first 65536 bytes are on disk when the
    // stop is answered. Unlike damaged data, a stop does not remove the partial file.
    EXPECT_EQ(back, big.substr(0, 65536));
    ASSERT_FALSE(stopped.script.reports.empty());
    EXPECT_EQ(stopped.script.reports.back().stage, DADEZ_STAGE_END);
    EXPECT_WEQ(stopped.script.reports.back().name, L"two.bin");
    EXPECT_FALSE(test::Exists(out + L"\\three.txt"));
    // Covers both runs: neither a skip nor a stop asked for by the callback counts as a failure to
    // be logged.
    EXPECT_TRUE(Records().empty());
}

// ---- Failures and their records ---------------------------------------------

struct FailureCase {
    const char *what;
    // Sets the scene for one row: builds the archive and, where needed, whatever must already
    // stand at the destination. Returning false ends the whole table, as the row could not be
    // tested.
    std::function<bool(const TempDir &, const std::wstring &archive, const std::wstring &out)> prepare;
    int (*answer)(const Report &, test::ProgressScript &);
    // The record expected, as a prefix of its text (system error texts vary), or
    // empty for none. `@` stands for the destination folder.
    std::wstring record;
    const wchar_t *leftFile;  // a file expected to remain, or null
    const wchar_t *failedFile = nullptr;  // the failed entry's file, which must not remain
};

// The system error text for `code`: "Error <code> <message>".
std::wstring SystemText(DWORD code) {
    // LastErrorText reads the thread's last error, so it is set just before. Taking the message
    // from the system keeps the expected text right in whichever language the system speaks.
    SetLastError(code);
    return StringUtils::LastErrorText();
}

// The destination differs from row to row, so the table cannot hold it. Each '@' becomes the
// folder, and the inserted path is not scanned again, so an '@' within it does no harm.
std::wstring Expand(const std::wstring &text, const std::wstring &out) {
    std::wstring result;
    for (wchar_t c : text) {
        if (c == L'@')
            result += out;
        else
            result += c;
    }
    return result;
}

std::vector<FailureCase> FailureTable() {
    using Prepare = std::function<bool(const TempDir &, const std::wstring &, const std::wstring &)>;
    // Makes the `prepare` step of a row that needs nothing but an archive. The list is captured by
    // value because the rows outlive this function.
    auto entries = [](std::vector<Entry> list) -> Prepare {
        return [list](const TempDir &, const std::wstring &archive, const std::wstring &) {
            return BuildArchive(archive, list);
        };
    };
    // Like `entries`, with one edit of the finished archive. RawArchive reaches only the first
    // entry, so the entry to be damaged must come first.
    auto damaged = [](std::vector<Entry> list, std::function<void(RawArchive &)> change) -> Prepare {
        return [list, change](const TempDir &, const std::wstring &archive, const std::wstring &) {
            return BuildArchive(archive, list) && Damage(archive, change);
        };
    };
    // Takes three chunks, 65536 + 65536 + 18928, so faults found at the end of the data come when
    // the file is already fully written and has to be removed again.
    std::string text = test::TextBytes(150000);
    return {
        {"archive without entries",
         [](const TempDir &, const std::wstring &archive, const std::wstring &) {
             // The container finds no end record at offset 0, so a stub stands before it.
             std::string bytes = "stub";
             // The initialiser leaves the other 18 bytes zero, the entry counts among them.
             const unsigned char end[22] = {0x50, 0x4B, 5, 6};
             bytes.append(reinterpret_cast<const char *>(end), sizeof end);
             return test::WriteFileBytes(archive, bytes);
         },
         nullptr, L"Failed to get file count.", nullptr},
        {"destination is a file",
         [](const TempDir &, const std::wstring &archive, const std::wstring &out) {
             return BuildArchive(archive, {{"a.txt", "a"}}) && test::WriteFileBytes(out, "x");
         },
         nullptr, L"Folder creation failed: @", nullptr},
        {"central directory unreadable",
         [](const TempDir &, const std::wstring &archive, const std::wstring &) {
             // One entry announced at offset 0, where 46 bytes of junk stand.
             std::string bytes(46, 'j');
             // The directory's offset 0 and size 46 add up to 46, the very position of this
             // record, so the archive looks consistent as a whole and the fault shows when the
             // first entry is read.
             const unsigned char end[22] = {0x50, 0x4B, 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             bytes.append(reinterpret_cast<const char *>(end), sizeof end);
             return test::WriteFileBytes(archive, bytes);
         },
         nullptr, L"Failed to go to First File.", nullptr},
        {"destination replaced by a file during the extraction", entries({{"a.txt", "a"}, {"b.txt", "b"}}),
         [](const Report &r, test::ProgressScript &) {
             // This report falls between the two entries, so "b.txt" is the first to find a file
             // where the destination folder was.
             if (r.stage == DADEZ_STAGE_END && r.name == L"a.txt") {
                 // Moved away rather than removed: the call holds the folder
                 // open (sharing everything), and some systems remove a folder
                 // only once no handle is open on it.
                 std::wstring out = r.path.substr(0, r.path.rfind(L'\\'));
                 MoveFileW(out.c_str(), (out + L".gone").c_str());
                 test::WriteFileBytes(out, "now a file");
             }
             return DADEZ_PROGRESS_CONTINUE;
         },
         L"Failed to create destinationFolder '@'.  " + SystemText(ERROR_DIRECTORY) +
             L" ('@' is a file where a folder is needed)",
         nullptr},
        {"parent is a file an earlier entry wrote", entries({{"a", "file"}, {"a/b.txt", "b"}}), nullptr,
         L"Refused entry 'a\\b.txt': it needs the folder 'a' where the earlier entry 'a' wrote a file", L"a"},
        {"parent is a file already in the destination",
         [](const TempDir &, const std::wstring &archive, const std::wstring &out) {
             // No entry of this archive wrote 'a', so the refusal of the row above does not apply;
             // the fault shows when the output file is created, and the record carries the
             // system's error.
             return BuildArchive(archive, {{"a/b.txt", "b"}}) && CreateDirectoryW(out.c_str(), nullptr) &&
                    test::WriteFileBytes(out + L"\\a", "file");
         },
         nullptr,
         L"Failed to CreateFilePath: @\\a\\b.txt. " + SystemText(ERROR_DIRECTORY) +
             L" ('@\\a' is a file where a folder is needed)",
         nullptr},
        {"file entry where an earlier entry made a folder", entries({{"d/", "", 0x10}, {"D", "x"}}), nullptr,
         L"Refused entry 'D': its output file would take the place of the folder 'D' that the earlier entry 'd\\' made",
         nullptr},
        {"file entry where a folder already stands",
         [](const TempDir &, const std::wstring &archive, const std::wstring &out) {
             return BuildArchive(archive, {{"d", "x"}}) && CreateDirectoryW(out.c_str(), nullptr) &&
                    CreateDirectoryW((out + L"\\d").c_str(), nullptr);
         },
         nullptr,
         L"Cannot open file '@\\d' for writing: " + SystemText(ERROR_ACCESS_DENIED) +
             L" (a folder of that name is where the file is to go)",
         nullptr},
        {"compression method the extractor does not read",
         damaged({{"m.bin", "raw bytes", 0x20, 0}}, [](RawArchive &raw) { raw.SetField(8, 14, 2); }), nullptr,
         L"Refused entry 'm.bin': its compression method 14 (LZMA) is not supported", nullptr},
        {"callback answers a stop at the first report", entries({{"a.txt", "a"}}),
         [](const Report &r, test::ProgressScript &) {
             // The stop comes before any data is copied. The extraction fails, yet no record is
             // expected, since the caller asked for it.
             return r.stage == DADEZ_STAGE_START ? DADEZ_PROGRESS_STOP : DADEZ_PROGRESS_CONTINUE;
         },
         L"", nullptr},
        {"name with a parent step", entries({{"../x.txt", "x"}}), nullptr,
         L"Refused entry '..\\x.txt': the name has a '..' component", nullptr},
        {"damaged deflate data", damaged({{"d.txt", text}}, [](RawArchive &raw) {
             // Deflate data begins with one bit for the last block and two for the block type.
             // 0xFF sets all three, which gives type 3, so decoding fails at the very first block.
             raw.bytes[raw.dataStart()] = static_cast<char>(0xFF);  // a reserved block type
         }),
         nullptr, L"Corrupt data in file '@\\d.txt': the compressed data is damaged", nullptr,
         L"d.txt"},
        {"CRC-32 that does not match", damaged({{"c.txt", text}}, [](RawArchive &raw) {
             // Flipping one bit makes sure that the stored value differs from the right one. The
             // data itself stays whole, so the fault appears after the last byte.
             raw.SetField(14, raw.Read32(14) ^ 1);
         }),
         nullptr, L"Corrupt data in file '@\\c.txt': the CRC-32 does not match", nullptr,
         L"c.txt"},
        {"data shorter than the entry's size", damaged({{"s.txt", text}}, [](RawArchive &raw) {
             // 150000 bytes arrive against 150010 declared. The CRC-32 is left as it was, so the
             // size alone gives the fault away.
             raw.SetField(22, 150000 + 10);
         }),
         nullptr, L"Corrupt data in file '@\\s.txt': the data ends before the entry's size", nullptr,
         L"s.txt"},
    };
}

// Runs every row in a folder of its own, with the records arriving through the callback that SetUp
// installed or through a logger object. Both ways must give the same text, level and tag.
void RunFailureTable(bool throughObject) {
    test::RecordingLogger logger = test::MakeRecordingLogger();
    // The cast works only as long as the recording object has the layout that Log calls a Logger
    // through, so a change to that interface has to be repeated there.
    if (throughObject) Log::Install(nullptr, reinterpret_cast<Logger *>(&logger));
    for (const FailureCase &c : FailureTable()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::wstring archive = dir / L"in.zip", out = dir / L"out";
        ASSERT_TRUE(c.prepare(dir, archive, out));
        // Cleared after `prepare`, so that the count below covers the extraction alone.
        Records().clear();
        EXPECT_FALSE(Extract(archive, out, c.answer).result);
        if (c.record.empty()) {
            EXPECT_TRUE(Records().empty());
        } else {
            EXPECT_EQ(Records().size(), 1u);
            // A row without a record has failed above; going on to the next one avoids indexing an
            // empty list and still lets the remaining rows run.
            if (Records().empty()) continue;
            const test::LogRecord &r = Records()[0];
            std::wstring wanted = Expand(c.record, out);
            // Compares just the beginning, as the end of a record may hold system text. A record
            // shorter than `wanted` is taken whole by substr and so differs.
            EXPECT_WEQ(r.text.substr(0, wanted.size()), wanted);
            EXPECT_EQ(r.level, DADEZ_LOG_FAILURE);
            EXPECT_WEQ(r.tag, L"UnzipHandler");
            EXPECT_EQ(r.viaObject, throughObject);
            // The module name is expected through the callback only; a record that came through
            // the object has none.
            EXPECT_WEQ(r.module, throughObject ? L"" : L"ReziZodar");
        }
        if (c.leftFile) {
            EXPECT_TRUE(test::Exists(out + L"\\" + c.leftFile));
        }
        if (c.failedFile) {
            EXPECT_FALSE(test::Exists(out + L"\\" + c.failedFile));
        }
    }
    EXPECT_EQ(logger.otherCalls, 0);
}

TEST_F(StandardExtractor, FailureTableThroughTheCallback) { RunFailureTable(false); }

TEST_F(StandardExtractor, FailureTableThroughALoggerObject) {
    // Removes the callback from SetUp first, so that a record can arrive through the object alone.
    Log::Install(nullptr, nullptr);
    RunFailureTable(true);
}

TEST_F(StandardExtractor, DamagedDataLeavesNothingOfTheEntryAndEndsTheExtraction) {
    std::string text = test::TextBytes(150000);
    ASSERT_TRUE(BuildArchive(archive, {{"c.txt", text}, {"after.txt", "later"}}));
    // Hits "c.txt", the first entry. "after.txt" stays intact, so its absence below shows that the
    // extraction ended and did not merely pass over the bad entry.
    ASSERT_TRUE(Damage(archive, [](RawArchive &raw) { raw.SetField(14, raw.Read32(14) ^ 1); }));
    EXPECT_FALSE(Extract(archive, out).result);
    EXPECT_FALSE(test::Exists(out + L"\\c.txt"));  // everything arrived, but the check failed
    EXPECT_FALSE(test::Exists(out + L"\\after.txt"));
}

// ---- Hostile names ---------------------------------------------------------

struct NameRow {
    std::string name;      // as stored in the archive
    const wchar_t *lands;  // where the file is expected below the destination; null: refused
};

// Names of one level, files and folders alike, in the order the system gives them. A folder that
// is missing gives an empty list just like an empty one, so a caller that cares must check for the
// folder itself.
std::vector<std::wstring> Listing(const std::wstring &folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

TEST_F(StandardExtractor, HostileNamesNeverReachOutsideTheDestination) {
    // Each row becomes the sole entry of an archive. The last one shows that a harmless name
    // outside ASCII still works: the bytes D0 B4 D0 B0 decode to U+0434 U+0430, and the slash
    // becomes a folder step.
    const NameRow rows[] = {
        {"../evil.txt", nullptr},
        {"a/../../evil.txt", nullptr},
        {"..\\evil.txt", nullptr},
        {"...\\evil.txt", nullptr},            // dots only: the system may read it as ".."
        {"/evil.txt", L"evil.txt"},            // a leading separator stays below the destination
        {"\\evil.txt", L"evil.txt"},
        {"C:\\dadez-evil.txt", nullptr},
        {"C:dadez-evil.txt", nullptr},         // drive-relative
        {"a:b", nullptr},                      // a stream of a file named a
        {"CON", nullptr},
        {"NUL", nullptr},
        {"COM1.txt", nullptr},
        {"sub/nul.txt", nullptr},
        {"evil.txt.", nullptr},                // the system would drop a trailing dot
        {"evil.txt ", nullptr},                // and a trailing blank
        {"sub./evil.txt", nullptr},
        {"", nullptr},
        {std::string(300, 'n'), nullptr},      // longer than the name buffer: refused, not cut
        {"ok/\xD0\xB4\xD0\xB0.txt", L"ok\\\u0434\u0430.txt"},
    };
    for (const NameRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that a file left by one name cannot hide or cause the
        // failure of another.
        TempDir here;
        std::wstring archive = here / L"in.zip", out = here / L"out";
        ASSERT_TRUE(BuildArchive(archive, {{row.name, "payload"}}));
        Records().clear();
        bool result = Extract(archive, out).result;
        EXPECT_EQ(result, row.lands != nullptr);
        if (row.lands) {
            std::string back;
            EXPECT_TRUE(test::ReadFileBytes(out + L"\\" + row.lands, back));
            EXPECT_EQ(back, "payload");
            EXPECT_TRUE(Records().empty());
        } else {
            // Also true if the destination was never made; the listing of the parent below settles
            // that, as it expects "out" to exist even after a refusal.
            EXPECT_TRUE(Listing(out).empty());
            ASSERT_EQ(Records().size(), 1u);
            EXPECT_EQ(Records()[0].level, DADEZ_LOG_FAILURE);
            // 14 is the length of the expected beginning, blank included.
            EXPECT_WEQ(Records()[0].text.substr(0, 14), L"Refused entry ");
        }
        // Nothing beside the destination but the archive.
        std::vector<std::wstring> beside = Listing(here.path());
        // The system promises no order for a listing, so it is sorted before the comparison.
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::wstring>{L"in.zip", L"out"}));
        // An absolute name would land outside the temporary folder, where the listing above cannot
        // see it.
        EXPECT_FALSE(test::Exists(L"C:\\dadez-evil.txt"));
    }
}

}  // namespace
