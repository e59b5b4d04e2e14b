// The command line's survey of an archive, read through dadez.dll's listing
// as dadez.exe reads it: archives laid out by hand, written to a file, and
// the format, entries, counts and problems the survey makes of them.
#include "ZipSurvey.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using ZipSurvey::Kind;

// The fields go into the headers unchecked. The data is not really compressed, and
// uncompressedSize need not match its length, so a deflated entry can hold "zzz" and claim 5
// bytes. Tests fill the struct by position, so the order of the fields matters.
struct FakeEntry {
    std::string name;
    uint16_t method;
    std::string localExtra;
    std::string data;
    uint32_t uncompressedSize;
};

// ZIP fields are little-endian, so the low byte goes first. Bits above the lowest 16 are dropped
// without notice.
void Put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct Layout {
    std::string comment;
    bool zip64 = false;        // a ZIP64 end record and locator, the end record's fields all ones
    // Zero marks the entry as made under MS-DOS, so the low byte of the external attributes holds
    // DOS attributes: 0x20 is the archive bit, 0x10 the folder bit.
    uint16_t versionMadeBy = 0;
    uint32_t externalAttributes = 0x20;
};

void Put64(std::string &out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// A ZIP file laid out by hand, so that every header field is under the test's control.
std::string BuildZip(const std::vector<FakeEntry> &entries, const Layout &layout = Layout()) {
    // The central directory is collected separately while the local entries are written, because
    // it has to follow the last of them.
    std::string out, directory;
    for (const FakeEntry &e : entries) {
        // Taken before the header is written, since the directory entry must point at the start of
        // the local header.
        uint32_t offset = static_cast<uint32_t>(out.size());
        Put32(out, 0x04034B50);
        // The flags stay zero, so no entry declares its name to be UTF-8. Times and checksums are
        // zero too, so these archives suit a survey of headers but not a checked extraction.
        Put16(out, 20); Put16(out, 0); Put16(out, e.method); Put16(out, 0); Put16(out, 0);
        Put32(out, 0); Put32(out, static_cast<uint32_t>(e.data.size())); Put32(out, e.uncompressedSize);
        Put16(out, static_cast<uint32_t>(e.name.size())); Put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += e.name + e.localExtra + e.data;

        Put32(directory, 0x02014B50);
        Put16(directory, layout.versionMadeBy); Put16(directory, 20); Put16(directory, 0); Put16(directory, e.method);
        Put16(directory, 0); Put16(directory, 0); Put32(directory, 0);
        Put32(directory, static_cast<uint32_t>(e.data.size())); Put32(directory, e.uncompressedSize);
        // The extra field length is zero here even when the local header has one, so a size text
        // can be found only by reading the local header.
        Put16(directory, static_cast<uint32_t>(e.name.size())); Put16(directory, 0); Put16(directory, 0);
        Put16(directory, 0); Put16(directory, 0); Put32(directory, layout.externalAttributes);
        Put32(directory, offset);
        directory += e.name;
    }
    uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    uint32_t count = static_cast<uint32_t>(entries.size());
    if (layout.zip64) {
        uint64_t record = out.size();
        Put32(out, 0x06064B50);
        // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
        Put64(out, 44);
        Put16(out, 45); Put16(out, 45); Put32(out, 0); Put32(out, 0);
        Put64(out, count); Put64(out, count); Put64(out, directory.size()); Put64(out, directoryOffset);
        // The locator must come directly before the end record, as readers look for it there; it
        // holds the offset of the ZIP64 record.
        Put32(out, 0x07064B50);
        Put32(out, 0); Put64(out, record); Put32(out, 1);
    }
    Put32(out, 0x06054B50);
    Put16(out, 0); Put16(out, 0);
    // All ones mean that the real value stands in the ZIP64 record. Without that layout the true
    // numbers are written.
    Put16(out, layout.zip64 ? 0xFFFF : count); Put16(out, layout.zip64 ? 0xFFFF : count);
    Put32(out, layout.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
    Put32(out, layout.zip64 ? 0xFFFFFFFF : directoryOffset);
    Put16(out, static_cast<uint32_t>(layout.comment.size()));
    out += layout.comment;
    return out;
}

// The explicit length keeps the NUL that ends the size text; a plain literal would lose it.
const std::string kSizeFive("5\0", 2);
// A tagged extra field: two bytes of tag, a length of 5 in two bytes, then 5 bytes of content, 9
// in all.
const std::string kInfoZipTime("UT\x05\x00\x03\x01\x02\x03\x04", 9);

// The size text and the stored size are independent. With the default, a text of "5" sits beside 9
// stored bytes, so a test can see which of the two was used.
FakeEntry KxFile(const std::string &name, const std::string &sizeText, uint32_t storedSize = 9) {
    return {name, 0, sizeText, std::string(storedSize, 'x'), storedSize};
}

// No entries behind a ZIP64 end record and its locator, the plain end record
// cut short after its signature.
std::string CutEndRecordAfterZip64Locator() {
    std::string out;
    Put32(out, 0x06064B50);
    Put64(out, 44);
    Put16(out, 45); Put16(out, 45); Put32(out, 0); Put32(out, 0);
    Put64(out, 0); Put64(out, 0); Put64(out, 0); Put64(out, 0);
    Put32(out, 0x07064B50);
    Put32(out, 0); Put64(out, 0); Put32(out, 1);
    return out + std::string("PK\x05\x06\0\0", 6);
}

ZipSurvey::Survey Survey(const std::string &bytes) {
    test::TempDir dir;
    std::wstring path = dir / L"archive.zip";
    if (!test::WriteFileBytes(path, bytes)) return ZipSurvey::Survey();
    auto list = test::ProcAddress<decltype(&dadezListArchive)>(test::Dll().module, "dadezListArchive");
    if (!list || !test::Dll().setLogger) return ZipSurvey::Survey();
    return ZipSurvey::SurveyArchive(path, list, test::Dll().setLogger);
}

// The KX size text as the survey tells KX entries from other stored ones.
TEST(ZipSurvey, SizeTextRules) {
    struct { std::string field; bool valid; uint64_t value; } cases[] = {
        {std::string("0\0", 2), true, 0},
        {std::string("1048576\0", 8), true, 1048576},
        {"123", true, 123},                             // up to the end of the field
        {std::string("5\0junk", 6), true, 5},           // never beyond the first NUL
        {std::string("\0", 1), false, 0},
        {"", false, 0},
        {std::string("01\0", 3), false, 0},             // no leading zeros
        {std::string("-1\0", 3), false, 0},
        {std::string("12 \0", 4), false, 0},
        {"UT", false, 0},
        {"18446744073709551616", false, 0},             // does not fit 64 bits
    };
    for (const auto &c : cases) {
        ZipSurvey::Survey survey = Survey(BuildZip({{"a.txt", 0, c.field, "x", 1}}));
        ASSERT_EQ(survey.entries.size(), 1u) << c.field;
        EXPECT_EQ(survey.entries[0].hasSizeText, c.valid) << c.field;
        EXPECT_EQ(survey.kind, c.valid ? Kind::Kx : Kind::Standard) << c.field;
        if (c.valid && c.value < (1ull << 32)) {
            EXPECT_EQ(survey.entries[0].sizeText, c.value) << c.field;
        }
    }
}

TEST(ZipSurvey, KxArchivesAreToldFromStandardOnes) {
    struct Case {
        const char *what;
        std::vector<FakeEntry> entries;
        Kind kind;
    } cases[] = {
        {"stored entries with size texts, and folders",
         {{"docs\\", 0, "", "", 0}, KxFile("docs\\a.txt", kSizeFive), KxFile("b.txt", std::string("0\0", 2))},
         Kind::Kx},
        {"deflated entries", {{"a.txt", 8, "", "zzz", 5}}, Kind::Standard},
        {"stored entries with a tagged extra field", {{"a.txt", 0, kInfoZipTime, "hello", 5}}, Kind::Standard},
        {"stored entries without extra field", {{"a.txt", 0, "", "hello", 5}}, Kind::Standard},
        {"one entry without size text among KX ones",
         {KxFile("a.txt", kSizeFive), {"b.txt", 0, "", "hello", 5}}, Kind::Standard},
        {"a size text on a deflated entry", {{"a.txt", 8, kSizeFive, "zzz", 5}}, Kind::Standard},
        // Folders only: both extractors unpack them alike; the general format is named.
        {"folders only, with backslashes", {{"a\\", 0, "", "", 0}, {"a\\b\\", 0, "", "", 0}}, Kind::Standard},
        {"folders only, with slashes", {{"a/", 0, "", "", 0}}, Kind::Standard},
        {"no entries", {}, Kind::Standard},
    };
    for (const Case &c : cases) {
        ZipSurvey::Survey survey = Survey(BuildZip(c.entries));
        EXPECT_EQ(survey.kind, c.kind) << c.what;
    }
}

TEST(ZipSurvey, CountsAndBytesComeFromTheRightFields) {
    // KX: the size text is the file's length; the ZIP sizes are those of the stored stream.
    ZipSurvey::Survey kx = Survey(BuildZip(
        {{"d\\", 0, "", "", 0}, KxFile("d\\a", std::string("1000\0", 5)), KxFile("b", std::string("24\0", 3))}));
    ASSERT_EQ(kx.kind, Kind::Kx);
    EXPECT_EQ(kx.files, 2u);
    EXPECT_EQ(kx.folders, 1u);
    // 1000 + 24 from the size texts; the stored streams would give 9 + 9 = 18.
    EXPECT_EQ(kx.totalBytes, 1024u);
    // Stops the test here on a mismatch, so that the indexing below stays within the vector.
    ASSERT_EQ(kx.entries.size(), 3u);
    EXPECT_TRUE(kx.entries[0].isFolder);
    EXPECT_EQ(kx.entries[1].name, "d\\a");
    EXPECT_EQ(kx.entries[1].sizeText, 1000u);

    ZipSurvey::Survey standard = Survey(BuildZip({{"a", 8, "", "zz", 300}, {"b/", 0, "", "", 0}, {"c", 0, "", "abc", 3}}));
    ASSERT_EQ(standard.kind, Kind::Standard);
    EXPECT_EQ(standard.files, 2u);
    EXPECT_EQ(standard.folders, 1u);
    // 300 + 3 from the uncompressed sizes; the 2 bytes actually stored for the deflated entry do
    // not count.
    EXPECT_EQ(standard.totalBytes, 303u);
}

TEST(ZipSurvey, ArchiveCommentsDoNotHideTheEndRecord) {
    Layout layout;
    // With this comment the end record starts 62 bytes before the end of the file (22 + 40), so
    // looking at the last 22 bytes alone would miss it.
    layout.comment = "made by hand, a comment of 40 characters";
    ZipSurvey::Survey survey = Survey(BuildZip({KxFile("a", kSizeFive)}, layout));
    EXPECT_EQ(survey.kind, Kind::Kx);
    EXPECT_EQ(survey.files, 1u);
    // The container takes the last end record signature it finds for the
    // record, as the extractors do: one inside the comment makes the archive
    // unreadable to both, and the survey says so instead of reading it anyway.
    layout.comment = "PK\x05\x06 inside a comment";
    survey = Survey(BuildZip({KxFile("a", kSizeFive)}, layout));
    EXPECT_EQ(survey.kind, Kind::NotZip);
    EXPECT_FALSE(survey.problem.empty());
}

// What the library's extractors read, the survey reads: bytes after the end
// record, a prefix whose offsets were not adjusted, counts that only a ZIP64
// end record gives.
TEST(ZipSurvey, ReadsWhatTheExtractorsRead) {
    // Two files of 5 and 7 bytes and one folder: every case below must report these same numbers,
    // whatever surrounds the archive.
    std::vector<FakeEntry> entries = {{"a.txt", 0, "", "hello", 5}, {"d/", 0, "", "", 0}, {"d/b.txt", 8, "", "zz", 7}};
    Layout zip64;
    zip64.zip64 = true;
    // With the prefix, the first local header lies at 3000 while the directory still says 0, so
    // every recorded offset is 3000 too small.
    struct { const char *what; std::string bytes; } cases[] = {
        {"a byte after the end record", BuildZip(entries) + "x"},
        {"a self-extractor's prefix, offsets not adjusted", std::string(3000, 'M') + BuildZip(entries)},
        {"a ZIP64 end record behind counts of all ones", BuildZip(entries, zip64)},
    };
    for (const auto &c : cases) {
        ZipSurvey::Survey survey = Survey(c.bytes);
        ASSERT_EQ(survey.kind, Kind::Standard) << c.what << ": " << test::Narrow(survey.problem);
        EXPECT_EQ(survey.files, 2u) << c.what;
        EXPECT_EQ(survey.folders, 1u) << c.what;
        EXPECT_EQ(survey.totalBytes, 12u) << c.what;
        ASSERT_EQ(survey.entries.size(), 3u) << c.what;
        // The slash in the archive comes back as a backslash.
        EXPECT_EQ(survey.entries[2].name, "d\\b.txt") << c.what;
    }
}

// The names and kinds are the extractors' own: decoded as their makers meant,
// folders marked only by their attributes.
TEST(ZipSurvey, NamesAndKindsAreTheExtractors) {
    // Both entries have the same flags, so the name bytes must decide: 0x82 cannot start a UTF-8
    // character, while C3 A9 is a valid sequence.
    ZipSurvey::Survey survey = Survey(BuildZip({{"\x82t\x82.txt", 0, "", "cp437", 5},
                                                {"caf\xC3\xA9/x.txt", 0, "", "utf-8", 5}}));
    ASSERT_EQ(survey.entries.size(), 2u);
    EXPECT_EQ(survey.entries[0].name, "\xC3\xA9t\xC3\xA9.txt");  // code page 437: 0x82 is e acute
    EXPECT_EQ(survey.entries[1].name, "caf\xC3\xA9\\x.txt");

    Layout dos;
    // The name has no trailing separator, so only the folder bit marks this entry. The survey adds
    // the backslash itself.
    dos.externalAttributes = 0x10;
    survey = Survey(BuildZip({{"folder", 0, "", "", 0}}, dos));
    ASSERT_EQ(survey.entries.size(), 1u);
    EXPECT_TRUE(survey.entries[0].isFolder);
    EXPECT_EQ(survey.entries[0].name, "folder\\");
    EXPECT_EQ(survey.folders, 1u);
}

TEST(ZipSurvey, DamagedAndForeignFilesAreNotZip) {
    std::string good = BuildZip({KxFile("a", kSizeFive), KxFile("b", kSizeFive)});
    struct { const char *what; std::string bytes; const wchar_t *problem; } cases[] = {
        {"empty file", "", L"no end-of-central-directory record was found"},
        {"text", std::string(5000, 't'), L"no end-of-central-directory record was found"},
        {"end record cut off", good.substr(0, good.size() - 5), L"no end-of-central-directory record"},
        {"central directory cut short", good.substr(0, 40) + good.substr(good.size() - 22),
         L"runs past its end record"},
        {"second central header broken",  // its signature, 47 bytes before the end record
         good.substr(0, good.size() - 22 - 47) + "XXXX" + good.substr(good.size() - 22 - 43),
         L"Damaged central directory: 1 of the 2 entries"},
        // The container opens it through its ZIP64 locator and counts no
        // entries, but its own end record is cut short: damaged, not empty,
        // as the extractors' refusal says.
        {"end record cut short after a ZIP64 locator", CutEndRecordAfterZip64Locator(), L"Failed to get file count."},
    };
    for (const auto &c : cases) {
        ZipSurvey::Survey survey = Survey(c.bytes);
        EXPECT_EQ(survey.kind, Kind::NotZip) << c.what;
        EXPECT_NE(survey.problem.find(c.problem), std::wstring::npos) << c.what << ": " << test::Narrow(survey.problem);
    }
}

// A download cut short: the archive begins as one, and its end is missing.
TEST(ZipSurvey, AnArchiveCutShortIsSaidToBe) {
    std::string good = BuildZip({KxFile("a", kSizeFive), KxFile("b", kSizeFive)});
    for (size_t keep : {good.size() - 30, size_t(60), size_t(10)}) {
        ZipSurvey::Survey survey = Survey(good.substr(0, keep));
        EXPECT_EQ(survey.kind, Kind::NotZip) << keep;
        EXPECT_NE(survey.problem.find(L"seems cut short"), std::wstring::npos) << keep << ": "
                                                                                << test::Narrow(survey.problem);
    }
    // Without a local header at its start, a file is simply not an archive.
    ZipSurvey::Survey text = Survey(std::string(200, 't'));
    EXPECT_EQ(text.problem.find(L"cut short"), std::wstring::npos);
}

// A valid archive without entries is empty, not damaged: the command line
// says there is nothing to unpack.
TEST(ZipSurvey, AValidEmptyArchiveIsEmpty) {
    std::string endRecord("PK\x05\x06", 4);
    endRecord.append(18, '\0');
    for (const std::string &bytes : {endRecord, BuildZip({}), std::string(100, 'p') + endRecord}) {
        ZipSurvey::Survey survey = Survey(bytes);
        EXPECT_NE(survey.kind, Kind::NotZip) << test::Narrow(survey.problem);
        EXPECT_TRUE(survey.empty());
    }
    ZipSurvey::Survey damaged = Survey(CutEndRecordAfterZip64Locator());
    EXPECT_FALSE(damaged.empty());
}

TEST(ZipSurvey, UnreadableLocalHeadersMakeAStandardGuess) {
    // The first local header starts at offset 0, so changing the first byte breaks it and leaves
    // the central directory intact. The archive can still be listed, which is why the answer is
    // not NotZip.
    std::string bytes = BuildZip({KxFile("a", kSizeFive)});
    bytes[0] = 'X';  // local header signature broken: no size text can be read
    EXPECT_EQ(Survey(bytes).kind, Kind::Standard);
}

}  // namespace
