// The rules that read an entry's header as its maker meant it: the name's
// decoding, the extra field's times and Unicode path, the entry's kind, the
// methods and encryption the extractors refuse, and the collisions between
// the entries of one call. All of them plain functions over plain values.
#include <string>
#include <vector>

#include "destination/EntryCollisions.h"
#include "entries/EntryHeaderRules.h"
#include "entries/EntryNameDecoding.h"
#include "entries/ExtraFields.h"
#include "extract/EntryExtraction.h"
#include "zlib.h"
#include "TestSupport.h"

namespace {

using NameDecoding::Refusal;
using NameDecoding::Source;

// The braces make the two bytes the string's contents; parentheses would select the constructor
// taking a count and a character. The low byte comes first, so 0x7075 gives 75 70, the bytes the
// cut record in the name table spells by hand.
std::string Le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(unsigned long v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Le64(unsigned long long v) { return Le32(static_cast<unsigned long>(v)) + Le32(static_cast<unsigned long>(v >> 32)); }
// The length is that of the data alone, without the four bytes of tag and length. Attributes
// inside the NTFS record have the same layout, so calls can be nested.
std::string Record(unsigned tag, const std::string &data) { return Le16(tag) + Le16(static_cast<unsigned>(data.size())) + data; }

// Builds a version 1 field holding the CRC-32 of the header's name and then the UTF-8 path. Any
// crcDelta but 0 makes the stored CRC differ from the name's, as when a tool renames an entry and
// leaves the old field behind.
std::string UnicodePath(const std::string &headerName, const std::string &utf8, unsigned long crcDelta = 0) {
    unsigned long crc = crc32(0L, reinterpret_cast<const Bytef *>(headerName.data()), static_cast<uInt>(headerName.size()));
    return Record(0x7075, std::string(1, '\x01') + Le32(crc ^ crcDelta) + utf8);
}

// Passes the sizes along with the pointers, so a NUL inside the name or the extra field reaches
// the decoder instead of ending the string early.
NameDecoding::Decoded Decode(const std::string &name, unsigned long flags = 0, const std::string &extra = "") {
    return NameDecoding::DecodeEntryName(name.data(), name.size(), flags,
                                         reinterpret_cast<const unsigned char *>(extra.data()), extra.size());
}

// The rows fix an order of precedence: a Unicode path field with a matching CRC comes first, then
// UTF-8, then code page 437 for unflagged names that are not strict UTF-8. A name that is flagged
// or comes from the field gets no such fallback: it is refused, though still decoded with U+FFFD
// for the bad bytes so that it can be shown. Slashes come out as backslashes.
TEST(NameDecoding, NamesAreReadAsTheirMakersMeantThem) {
    struct Case {
        const char *what;
        std::string name;
        unsigned long flags;
        std::string extra;
        std::wstring expected;
        Source source;
        Refusal refusal;
    } cases[] = {
        {"ASCII", "docs/a.txt", 0, "", L"docs\\a.txt", Source::Utf8, Refusal::None},
        {"UTF-8 without the flag, as our writers write it", "\xC3\xA9t\xC3\xA9.txt", 0, "", L"\u00E9t\u00E9.txt",
         Source::Utf8, Refusal::None},
        {"UTF-8 with the flag", "\xE6\x97\xA5\\x", NameDecoding::kUtf8Flag, "", L"\u65E5\\x", Source::Utf8,
         Refusal::None},
        {"a character beyond the basic plane", "\xF0\x9F\x98\x80", 0, "", L"\xD83D\xDE00", Source::Utf8,
         Refusal::None},
        // Code page 437: 0x82 is e acute, 0x8A e grave; the two names stay apart.
        {"code page 437", "\x82t\x82.txt", 0, "", L"\u00E9t\u00E9.txt", Source::CodePage437, Refusal::None},
        {"code page 437, other letters", "\x8At\x8A.txt", 0, "", L"\u00E8t\u00E8.txt", Source::CodePage437,
         Refusal::None},
        {"code page 437, box drawing and the last byte", "\xC9\xCD\xBB\xFF", 0, "", L"\u2554\u2550\u2557\u00A0",
         Source::CodePage437, Refusal::None},
        // What is not strictly UTF-8 is code page 437 without the flag.
        {"overlong slash", "a\xC0\xAF" "b", 0, "", L"a\u2514\u00BBb", Source::CodePage437, Refusal::None},
        {"encoded surrogate", "\xED\xA0\x80", 0, "", L"\u03C6\u00E1\u00C7", Source::CodePage437, Refusal::None},
        {"cut sequence", "ab\xE6\x97", 0, "", L"ab\u00B5\u00F9", Source::CodePage437, Refusal::None},
        {"not UTF-8 but flagged", "\x82t\x82", NameDecoding::kUtf8Flag, "", L"\uFFFDt\uFFFD", Source::Utf8,
         Refusal::FlaggedButNotUtf8},
        {"a NUL ends the name", std::string("kept\0dropped", 12), 0, "", L"kept", Source::Utf8, Refusal::None},
        // The Unicode path field stands for the name when its CRC-32 is the stored name's.
        {"Unicode path field", "\x82t\x82.txt", 0, UnicodePath("\x82t\x82.txt", "\xC3\xA9t\xC3\xA9/x.txt"),
         L"\u00E9t\u00E9\\x.txt", Source::UnicodePathField, Refusal::None},
        {"Unicode path field after another record", "x.txt", 0,
         Record(0x5455, std::string("\x01\0\0\0\0", 5)) + UnicodePath("x.txt", "\xD0\xB4.txt"), L"\u0434.txt",
         Source::UnicodePathField, Refusal::None},
        {"stale Unicode path field", "new.txt", 0, UnicodePath("new.txt", "old.txt", 1), L"new.txt", Source::Utf8,
         Refusal::None},
        {"Unicode path field of another version", "new.txt", 0, Record(0x7075, std::string("\x02") + Le32(0) + "o"),
         L"new.txt", Source::Utf8, Refusal::None},
        {"Unicode path field without UTF-8", "a.txt", 0, UnicodePath("a.txt", "\xFF.txt"), L"\uFFFD.txt",
         Source::UnicodePathField, Refusal::UnicodePathNotUtf8},
        {"a record cut short hides nothing after it", "a.txt", 0, Record(0x7075, "") + std::string("\x75\x70\x09", 3),
         L"a.txt", Source::Utf8, Refusal::None},
    };
    // The enums are compared as ints so that a failure prints readable numbers, and the row's
    // label says which name it was.
    for (const Case &c : cases) {
        NameDecoding::Decoded decoded = Decode(c.name, c.flags, c.extra);
        EXPECT_WEQ(decoded.name, c.expected) << c.what;
        EXPECT_EQ(static_cast<int>(decoded.source), static_cast<int>(c.source)) << c.what;
        EXPECT_EQ(static_cast<int>(decoded.refusal), static_cast<int>(c.refusal)) << c.what;
    }
}

TEST(NameDecoding, EncodingBackGivesTheSameName) {
    // The last string needs a surrogate pair in UTF-16, so encoding has to join two units into one
    // four-byte sequence before it reaches the exclamation mark.
    for (const char *utf8 : {"plain", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80!"}) {
        std::wstring units;
        ASSERT_TRUE(NameDecoding::DecodeUtf8(utf8, std::char_traits<char>::length(utf8), units)) << utf8;
        EXPECT_EQ(NameDecoding::EncodeUtf8(units), utf8);
    }
    // No UTF-8 exists for half a pair, so U+FFFD is written in its place, and such a name does not
    // survive the way there and back.
    EXPECT_EQ(NameDecoding::EncodeUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // a lone surrogate
}

TEST(ExtraFields, ExactTimesFromTheNtfsRecordOrTheExtendedTimestamp) {
    // The two constants are the same moment: 1577836800 seconds times 10000000, plus the
    // 116444736000000000 between 1601 and 1970, gives this value.
    const unsigned long long k2020 = 132223104000000000ull;  // 2020-01-01 00:00:00 UTC as a FILETIME
    const unsigned long kUnix2020 = 1577836800ul;
    // After four reserved bytes comes attribute 1 with three times, the last write first. The 1
    // and 2 behind it would show up if another time were picked, and the 12345 is a part of a
    // second that the extended timestamp cannot hold.
    std::string ntfs = Record(0x000A, Le32(0) + Record(0x0001, Le64(k2020 + 12345) + Le64(1) + Le64(2)));
    // The flag byte 1 says that a modification time follows. Its 7 seconds become 70000000 units
    // of 100 ns, which tells this source from the NTFS one in the rows below.
    std::string extended = Record(0x5455, std::string("\x01", 1) + Le32(kUnix2020 + 7));
    struct {
        const char *what;
        std::string extra;
        bool found;
        unsigned long long time;
    } cases[] = {
        {"none", "", false, 0},
        {"NTFS record, 100-ns precision", ntfs, true, k2020 + 12345},
        {"extended timestamp", extended, true, k2020 + 70000000ull},
        {"both: the NTFS record wins", extended + ntfs, true, k2020 + 12345},
        {"extended timestamp without its modification time", Record(0x5455, std::string("\x06", 1) + Le32(1)),
         false, 0},
        {"NTFS record holding a zero time", Record(0x000A, Le32(0) + Record(0x0001, std::string(24, '\0'))) +
                                                extended,
         true, k2020 + 70000000ull},
        {"NTFS attribute cut short", Record(0x000A, Le32(0) + Record(0x0001, Le64(k2020))), false, 0},
        {"after an unknown record", Record(0xCAFE, "xyz") + extended, true, k2020 + 70000000ull},
        {"a record longer than the field", extended.substr(0, extended.size() - 1), false, 0},
    };
    // A zero NTFS time counts as absent, so the search goes on to the extended timestamp. A record
    // or attribute that is cut short gives no time, even where its first eight bytes could be
    // read.
    for (const auto &c : cases) {
        uint64_t time = 0;
        bool found = ExtraFields::FindLastWriteTime(reinterpret_cast<const unsigned char *>(c.extra.data()),
                                                    c.extra.size(), time);
        EXPECT_EQ(found, c.found) << c.what;
        // The time is compared only after a find; what a failed search leaves in it is not laid
        // down here.
        if (c.found) {
            EXPECT_EQ(time, c.time) << c.what;
        }
    }
    EXPECT_EQ(ExtraFields::FileTimeOfUnixTime(0), 116444736000000000ull);
    // The seconds are taken as unsigned, so the highest value lies in the year 2106 and not one
    // second before 1970. The product needs 64 bits.
    EXPECT_EQ(ExtraFields::FileTimeOfUnixTime(0xFFFFFFFFul), 116444736000000000ull + 0xFFFFFFFFull * 10000000ull);
}

// The maker's system decides which half of the external attributes counts: the low byte with its
// MS-DOS folder bit 0x10, or the upper 16 bits with the Unix mode. A final separator makes a
// folder by itself, while the MS-DOS bit does so only for an entry without data, so that a file's
// contents are not lost.
TEST(HeaderRules, WhatAnEntryIs) {
    using HeaderRules::Kind;
    // The system stands in the high byte of the made-by field; the low byte, a version, is left at
    // zero.
    const unsigned long kDos = 0 << 8, kNtfs = 11 << 8, kUnix = 3 << 8, kMac = 19 << 8, kVms = 2 << 8;
    struct {
        const char *what;
        bool separator;
        unsigned long madeBy, external, compressed, uncompressed;
        Kind kind;
    } cases[] = {
        {"a final separator", true, kUnix, 0, 0, 0, Kind::Folder},
        {"an ordinary file", false, kDos, 0x20, 5, 5, Kind::File},
        {"MS-DOS folder attribute, no data", false, kDos, 0x10, 0, 0, Kind::Folder},
        {"NTFS folder attribute, no data", false, kNtfs, 0x30, 0, 0, Kind::Folder},
        {"NTFS in the format's own numbering", false, 10 << 8, 0x10, 0, 0, Kind::Folder},
        {"VFAT", false, 14 << 8, 0x10, 0, 0, Kind::Folder},
        {"folder attribute with data stays a file", false, kDos, 0x10, 3, 3, Kind::File},
        {"all-ones attributes", false, kDos, 0xFFFFFFFFul, 0, 0, Kind::File},
        {"MS-DOS bits of another system mean nothing", false, kVms, 0x10, 0, 0, Kind::File},
        {"Unix folder mode", false, kUnix, 0040755ul << 16, 0, 0, Kind::Folder},
        {"Unix symbolic link", false, kUnix, 0120777ul << 16, 9, 9, Kind::SymbolicLink},
        {"macOS symbolic link", false, kMac, 0120755ul << 16, 4, 4, Kind::SymbolicLink},
        {"Unix regular file", false, kUnix, 0100644ul << 16, 0, 0, Kind::File},
        {"a link mode from MS-DOS means nothing", false, kDos, 0120777ul << 16, 9, 9, Kind::File},
    };
    // In the mode rows only the type digits matter: 0120777 and 0120755 differ in permissions and
    // are both links.
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int>(HeaderRules::KindOf(c.separator, c.madeBy, c.external, c.compressed, c.uncompressed)),
                  static_cast<int>(c.kind))
            << c.what;
}

// Encryption is judged before the method, so method 12 with flag 1 is refused as encrypted. Among
// the kinds of encryption the special ones come first: 0x41 has the traditional bit 0 set as well
// as bit 6 but is reported as strong, and method 99 with bit 0 as AES. Bit 0x2000 is enough by
// itself.
TEST(HeaderRules, OnlyWhatCanBeReadIsRead) {
    using HeaderRules::DataRefusal;
    using HeaderRules::Methods;
    struct {
        unsigned long method, flags;
        Methods methods;
        DataRefusal refusal;
        const wchar_t *text;
    } cases[] = {
        {0, 0, Methods::StoredOrDeflated, DataRefusal::None, L""},
        {8, 0x0008, Methods::StoredOrDeflated, DataRefusal::None, L""},  // data descriptor
        {12, 0, Methods::StoredOrDeflated, DataRefusal::Method, L"its compression method 12 (bzip2) is not supported"},
        {9, 0, Methods::StoredOrDeflated, DataRefusal::Method, L"method 9 (Deflate64)"},
        {14, 0, Methods::StoredOrDeflated, DataRefusal::Method, L"method 14 (LZMA)"},
        {77, 0, Methods::StoredOrDeflated, DataRefusal::Method, L"its compression method 77 is not supported"},
        {8, 1, Methods::StoredOrDeflated, DataRefusal::Encrypted, L"it is encrypted (traditional PKWARE encryption)"},
        {8, 0x41, Methods::StoredOrDeflated, DataRefusal::StrongEncryption, L"PKWARE strong encryption"},
        {0, 0x2000, Methods::StoredOrDeflated, DataRefusal::StrongEncryption, L"PKWARE strong encryption"},
        {99, 1, Methods::StoredOrDeflated, DataRefusal::AesEncryption, L"it is encrypted (AES, method 99)"},
        {0, 0, Methods::StoredOnly, DataRefusal::None, L""},
        {8, 0, Methods::StoredOnly, DataRefusal::Method, L"method 8 (deflate) is not that of a KX entry"},
        {12, 1, Methods::StoredOnly, DataRefusal::Encrypted, L"encrypted"},
    };
    for (const auto &c : cases) {
        DataRefusal refusal = HeaderRules::JudgeData(c.method, c.flags, c.methods);
        EXPECT_EQ(static_cast<int>(refusal), static_cast<int>(c.refusal)) << c.method << "/" << c.flags;
        // The allowed methods are passed on because the wording depends on them: deflate is
        // refused only where stored data alone is accepted, and the text then speaks of a KX
        // entry.
        std::wstring text = HeaderRules::DescribeDataRefusal(refusal, c.method, c.methods);
        EXPECT_NE(text.find(c.text), std::wstring::npos) << test::Narrow(text);
        // An empty expected text is found in any string, so this line is what proves that an
        // accepted entry has no message and a refused one has some.
        EXPECT_EQ(text.empty(), refusal == DataRefusal::None);
    }
}

// One call's entries in order, each at the place of its index: the clash each
// meets, and which earlier entry it meets.
struct Step {
    const wchar_t *name;
    bool folder;
    EntryCollisions::Clash clash;
    // Counted over the steps of one run, skipped ones included. In rows without a clash the 0 is a
    // filler and is not compared.
    int earlier;  // the index of the earlier entry, for a clash
    bool made;    // recorded once checked (false: the host skipped it)
};

// Plays the part of an extraction: each name is checked against what earlier steps recorded, and
// is recorded itself only if it met no clash and was really made. One collision set serves the
// whole run, so the order of the steps is part of each case.
void RunSteps(const std::vector<Step> &steps, const char *what) {
    EntryCollisions collisions(FoldLikeTheFileSystem);
    for (size_t place = 0; place < steps.size(); ++place) {
        const Step &step = steps[place];
        uint32_t earlier = 0;
        std::wstring where;
        EntryCollisions::Clash clash = collisions.check(step.name, step.folder, earlier, where);
        EXPECT_EQ(static_cast<int>(clash), static_cast<int>(step.clash)) << what << ": " << test::Narrow(step.name);
        if (clash != EntryCollisions::Clash::None) {
            EXPECT_EQ(static_cast<int>(earlier), step.earlier) << what;
            // An entry that clashed wrote nothing, so it must not be recorded; a later clash then
            // still names the first entry.
            continue;
        }
        if (!step.made) continue;
        // For a file this records the parent folders only, and for a folder entry the folder
        // itself too. The file's own path goes in through fileMade; as a folder it would make a
        // repeated file look like FileOverFolder.
        collisions.foldersMade(step.name, step.folder, static_cast<uint32_t>(place));
        if (!step.folder) collisions.fileMade(step.name, static_cast<uint32_t>(place));
    }
}

TEST(EntryCollisions, EntriesThatMeetEarlierOnesAreFound) {
    using C = EntryCollisions::Clash;
    RunSteps({{L"Readme.txt", false, C::None, 0, true}, {L"README.TXT", false, C::SameFile, 0, true}}, "case");
    // The capital form meets the first name, while the name with e grave stays free: the fold
    // joins cases, not letters that differ by accent.
    RunSteps({{L"\u00E9t\u00E9.txt", false, C::None, 0, true},
              {L"\u00C9T\u00C9.TXT", false, C::SameFile, 0, true},
              {L"\u00E8t\u00E8.txt", false, C::None, 0, true}},
             "case beyond ASCII, as the file system folds it");
    RunSteps({{L"\u0434\\a", false, C::None, 0, true}, {L"\u0414\\A", false, C::SameFile, 0, true}}, "Cyrillic");
    // Empty and "." components are left out before comparing, so a\.\b.txt and \a\\b.txt both come
    // down to a\b.txt.
    RunSteps({{L"a\\b.txt", false, C::None, 0, true}, {L"a\\.\\b.txt", false, C::SameFile, 0, true},
              {L"\\a\\\\b.txt", false, C::SameFile, 0, true}},
             "the same path spelt otherwise");
    // Entry 0 wrote the file x. The second entry would need X as its parent folder and the third
    // is that folder itself, so both meet entry 0.
    RunSteps({{L"x", false, C::None, 0, true}, {L"X\\y.txt", false, C::FolderOverFile, 0, true},
              {L"x\\", true, C::FolderOverFile, 0, true}},
             "a folder where a file was written");
    RunSteps({{L"d\\", true, C::None, 0, true}, {L"D", false, C::FileOverFolder, 0, true}},
             "a file where a folder entry made a folder");
    // Writing p\q\r.txt made the folders p and p\q, and each of them is charged to entry 0, though
    // no folder entry names them.
    RunSteps({{L"p\\q\\r.txt", false, C::None, 0, true}, {L"P\\Q", false, C::FileOverFolder, 0, true},
              {L"p", false, C::FileOverFolder, 0, true}},
             "a file where another entry's parent folder was made");
    // The repeated folder at index 1 is no clash. The file at index 2 is, once the last entry
    // wants a folder of the same name.
    RunSteps({{L"d\\", true, C::None, 0, true}, {L"D\\", true, C::None, 0, true},
              {L"d\\f.txt", false, C::None, 0, true}, {L"d\\F.TXT\\", true, C::FolderOverFile, 2, true}},
             "folders may repeat, a file may not be made a folder");
    // The skipped entry keeps its index but leaves no record, so the third name meets entry 1 and
    // not entry 0.
    RunSteps({{L"skipped.txt", false, C::None, 0, false}, {L"SKIPPED.txt", false, C::None, 0, true},
              {L"skipped.TXT", false, C::SameFile, 1, true}},
             "an entry the host skipped wrote nothing");
    // Entry 1 also lies under a\b, but entry 0 made that folder first, so the last step must
    // report 0.
    RunSteps({{L"a\\b\\c\\d.txt", false, C::None, 0, true}, {L"a\\b\\e.txt", false, C::None, 0, true},
              {L"A\\B\\C\\D.TXT", false, C::SameFile, 0, true}, {L"a\\b", false, C::FileOverFolder, 0, true}},
             "deep paths: the folders belong to the entry that made them first");
}

TEST(EntryCollisions, ResetStartsAFreshCall) {
    EntryCollisions collisions(FoldLikeTheFileSystem);
    uint32_t earlier = 0;
    std::wstring where;
    // The index 7 is the caller's own and comes back as given; it is not a count of what was
    // recorded.
    collisions.foldersMade(L"a.txt", false, 7);
    collisions.fileMade(L"a.txt", 7);
    EXPECT_EQ(collisions.check(L"A.TXT", false, earlier, where), EntryCollisions::Clash::SameFile);
    EXPECT_EQ(earlier, 7u);
    // The path reported is A.TXT and not the spelling a.txt that was recorded, so a message that
    // names the earlier entry needs its name from elsewhere.
    EXPECT_WEQ(where, L"A.TXT");
    collisions.reset();
    EXPECT_EQ(collisions.check(L"A.TXT", false, earlier, where), EntryCollisions::Clash::None);
    // The first name passed appears in quotes in the message.
    EXPECT_NE(DescribeClash(EntryCollisions::Clash::SameFile, L"a.txt", L"A.TXT").find(L"'a.txt'"), std::wstring::npos);
}

// A clash's record names the earlier entry as the extractors read its name again.
TEST(EntryCollisions, TheEarlierEntryIsNamedFromTheArchive) {
    test::TempDir dir;
    std::wstring archive = dir / L"names.zip";
    zipFile writer = CreateArchiveUtf16(archive.c_str());
    ASSERT_NE(writer, nullptr);
    // The middle name is not UTF-8 and has to come out through code page 437, so a name read again
    // must go through the same decoding as on the first reading.
    for (const char *name : {"first.txt", "\x82t\x82.txt", "last.txt"}) {
        zip_fileinfo info = {};
        ASSERT_EQ(zipOpenNewFileInZip(writer, name, &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
        zipCloseFileInZip(writer);
    }
    zipClose(writer, nullptr);
    unzFile reader = OpenArchiveUtf16(archive.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(unzGoToFirstFile(reader), UNZ_OK);
    ASSERT_EQ(unzGoToNextFile(reader), UNZ_OK);
    EntryInfo second;
    // The directory offset is noted while the reader stands on the second entry; it is what leads
    // back there after the reader has moved on.
    ASSERT_TRUE(ReadEntryInfo(reader, second));
    ASSERT_EQ(unzGoToNextFile(reader), UNZ_OK);
    // Reads an entry behind the current one. It has to put the reader back afterwards, or a walk
    // in progress would go on from the wrong entry, which the next read checks.
    EXPECT_WEQ(EntryNameAt(reader, second.directoryOffset), L"\u00E9t\u00E9.txt");
    EntryInfo current;
    ASSERT_TRUE(ReadEntryInfo(reader, current));
    EXPECT_WEQ(current.wideName, L"last.txt");  // still where the walk was
    unzClose(reader);
}

TEST(EntryCollisions, TheFoldIsTheSystemsOwn) {
    // These go beyond ASCII: U+00FF becomes U+0178, outside Latin-1, and the Greek sigma its
    // capital. Folding ASCII letters alone would miss names that the file system treats as one.
    EXPECT_WEQ(FoldLikeTheFileSystem(L"abc\u00E9\u00FF\u0434\u03C3"), L"ABC\u00C9\u0178\u0414\u03A3");
    // Separators, blanks, digits and dots pass through unchanged, so the fold does not tidy a
    // path; dropping "." components is left to the collision check.
    EXPECT_WEQ(FoldLikeTheFileSystem(L"ABC 1\\."), L"ABC 1\\.");
    EXPECT_WEQ(FoldLikeTheFileSystem(L""), L"");
}

}  // namespace
