#include "ZipSurvey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ZipSurvey::Kind;

struct MemorySource : ZipSurvey::ByteSource {
    std::string bytes;
    uint64_t size() const override { return bytes.size(); }
    bool read(uint64_t offset, void *buffer, size_t count) override {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    }
};

struct FakeEntry {
    std::string name;
    uint16_t method;
    std::string localExtra;
    std::string data;
    uint32_t uncompressedSize;
};

void Put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A ZIP file laid out by hand, so that every header field is under the test's control.
std::string BuildZip(const std::vector<FakeEntry> &entries, const std::string &comment = "",
                     bool zip64Marks = false) {
    std::string out, directory;
    for (const FakeEntry &e : entries) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        Put32(out, 0x04034B50);
        Put16(out, 20); Put16(out, 0); Put16(out, e.method); Put16(out, 0); Put16(out, 0);
        Put32(out, 0); Put32(out, static_cast<uint32_t>(e.data.size())); Put32(out, e.uncompressedSize);
        Put16(out, static_cast<uint32_t>(e.name.size())); Put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += e.name + e.localExtra + e.data;

        Put32(directory, 0x02014B50);
        Put16(directory, 0); Put16(directory, 20); Put16(directory, 0); Put16(directory, e.method);
        Put16(directory, 0); Put16(directory, 0); Put32(directory, 0);
        Put32(directory, static_cast<uint32_t>(e.data.size())); Put32(directory, e.uncompressedSize);
        Put16(directory, static_cast<uint32_t>(e.name.size())); Put16(directory, 0); Put16(directory, 0);
        Put16(directory, 0); Put16(directory, 0); Put32(directory, 0x20); Put32(directory, offset);
        directory += e.name;
    }
    uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    if (zip64Marks) {
        Put32(out, 0x07064B50);  // locator, content not read
        out += std::string(16, '\0');
    }
    Put32(out, 0x06054B50);
    Put16(out, 0); Put16(out, 0);
    uint32_t count = zip64Marks ? 0xFFFF : static_cast<uint32_t>(entries.size());
    Put16(out, count); Put16(out, count);
    Put32(out, static_cast<uint32_t>(directory.size()));
    Put32(out, zip64Marks ? 0xFFFFFFFF : directoryOffset);
    Put16(out, static_cast<uint32_t>(comment.size()));
    out += comment;
    return out;
}

const std::string kSizeFive("5\0", 2);
const std::string kInfoZipTime("UT\x05\x00\x03\x01\x02\x03\x04", 9);

FakeEntry KxFile(const std::string &name, const std::string &sizeText, uint32_t storedSize = 9) {
    return {name, 0, sizeText, std::string(storedSize, 'x'), storedSize};
}

ZipSurvey::Survey Survey(const std::string &bytes) {
    MemorySource source;
    source.bytes = bytes;
    return ZipSurvey::SurveyArchive(source);
}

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
        uint64_t value = 777;
        bool valid = ZipSurvey::ParseSizeText(reinterpret_cast<const uint8_t *>(c.field.data()),
                                              c.field.size(), value);
        EXPECT_EQ(valid, c.valid) << c.field;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.field;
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
        {"folders only, with backslashes", {{"a\\", 0, "", "", 0}, {"a\\b\\", 0, "", "", 0}}, Kind::Kx},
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
    EXPECT_EQ(kx.totalBytes, 1024u);
    ASSERT_EQ(kx.entries.size(), 3u);
    EXPECT_TRUE(kx.entries[0].isFolder);
    EXPECT_EQ(kx.entries[1].name, "d\\a");
    EXPECT_EQ(kx.entries[1].sizeText, 1000u);

    ZipSurvey::Survey standard = Survey(BuildZip({{"a", 8, "", "zz", 300}, {"b/", 0, "", "", 0}, {"c", 0, "", "abc", 3}}));
    ASSERT_EQ(standard.kind, Kind::Standard);
    EXPECT_EQ(standard.files, 2u);
    EXPECT_EQ(standard.folders, 1u);
    EXPECT_EQ(standard.totalBytes, 303u);
}

TEST(ZipSurvey, ArchiveCommentsDoNotHideTheEndRecord) {
    std::string comment = "made by hand; PK\x05\x06 inside a comment is not an end record";
    ZipSurvey::Survey survey = Survey(BuildZip({KxFile("a", kSizeFive)}, comment));
    EXPECT_EQ(survey.kind, Kind::Kx);
    EXPECT_EQ(survey.files, 1u);
}

TEST(ZipSurvey, DamagedAndForeignFilesAreNotZip) {
    std::string good = BuildZip({KxFile("a", kSizeFive), KxFile("b", kSizeFive)});
    struct { const char *what; std::string bytes; Kind kind; } cases[] = {
        {"empty file", "", Kind::NotZip},
        {"text", std::string(5000, 't'), Kind::NotZip},
        {"end record cut off", good.substr(0, good.size() - 5), Kind::NotZip},
        {"central directory cut short", good.substr(0, 40) + good.substr(good.size() - 22), Kind::NotZip},
        {"ZIP64 archive", BuildZip({KxFile("a", kSizeFive)}, "", true), Kind::Zip64},
    };
    for (const auto &c : cases) {
        ZipSurvey::Survey survey = Survey(c.bytes);
        EXPECT_EQ(survey.kind, c.kind) << c.what;
        EXPECT_FALSE(survey.problem.empty()) << c.what;
    }
}

TEST(ZipSurvey, UnreadableLocalHeadersMakeAStandardGuess) {
    std::string bytes = BuildZip({KxFile("a", kSizeFive)});
    bytes[0] = 'X';  // local header signature broken: no size text can be read
    EXPECT_EQ(Survey(bytes).kind, Kind::Standard);
}

}  // namespace
