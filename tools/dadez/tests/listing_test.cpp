/*
 * Checks how zip and KX entries are turned into listing text and JSON lines. MakeEntry builds the
 * entries in memory, so no archive is read, and the tests pass them to the Listing functions with
 * a Format, which decides where the unpacked size comes from and what the checksum is called.
 * Totals and headers take a survey filled in by hand.
 */
#include "Listing.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using Cli::Format;
using ZipSurvey::Entry;

// Both sizes are 32 bits wide here, so larger ones must be assigned to the fields afterwards. DOS
// times count seconds in steps of two, so 56 is stored as 28.
Entry MakeEntry(const std::string &name, uint32_t stored, uint32_t uncompressed, uint32_t attributes = 0x20) {
    Entry e;
    e.name = name;
    // The empty check comes first because back() on an empty string is undefined.
    e.isFolder = !name.empty() && (name.back() == '\\' || name.back() == '/');
    e.storedSize = stored;
    e.uncompressedSize = uncompressed;
    e.externalAttributes = attributes;
    // 2021-06-01 12:34:56
    e.dosDateTime = (((2021u - 1980u) << 9 | 6u << 5 | 1u) << 16) | (12u << 11 | 34u << 5 | 28u);
    return e;
}

TEST(Listing, DateAttributesAndNames) {
    // The literal is split because the b and e after \x9C are hex digits and would be read as part
    // of the escape.
    Entry e = MakeEntry("docs/\xC3\x9C" "ber.txt", 10, 20, 0x21 | 0x02 | 0x04);
    EXPECT_WEQ(Listing::DateTimeText(e.dosDateTime), L"2021-06-01 12:34:56");
    EXPECT_WEQ(Listing::AttributeText(e), L".RHSA");
    EXPECT_WEQ(Listing::AttributeText(MakeEntry("sub\\", 0, 0, 0)), L"D....");  // marked by its name
    // This name has no trailing separator, so D can come only from the directory bit 0x10.
    EXPECT_WEQ(Listing::AttributeText(MakeEntry("x", 0, 0, 0x10)), L"D....");
    EXPECT_WEQ(Listing::EntryName(e.name), L"docs/\u00DCber.txt");
    EXPECT_WEQ(Listing::EntryName("caf\xE9"), L"caf\u00E9");  // not UTF-8: byte by byte
}

TEST(Listing, KxSizesAreSizeTextsAndPackedSizesStoredLengths) {
    Entry kx = MakeEntry("a.txt", 120, 120);
    kx.hasSizeText = true;
    // Differs from the 120 in uncompressedSize, so the checks below show which field was read.
    kx.sizeText = 5000;
    Entry bare = MakeEntry("b.txt", 30, 30);  // no size text
    uint64_t size = 0;
    ASSERT_TRUE(Listing::UnpackedSize(kx, Format::Kx, size));
    EXPECT_EQ(size, 5000u);
    ASSERT_TRUE(Listing::UnpackedSize(kx, Format::Standard, size));
    EXPECT_EQ(size, 120u);
    EXPECT_FALSE(Listing::UnpackedSize(bare, Format::Kx, size));

    std::wstring line = Listing::EntryLine(kx, Format::Kx);
    EXPECT_WEQ(line, L"2021-06-01 12:34:56  ....A         5000          120  lzma2   00000000  a.txt");
    EXPECT_NE(Listing::EntryLine(bare, Format::Kx).find(L"            ?           30  lzma2   00000000  b.txt"),
              std::wstring::npos);
    // The columns line up with the header.
    EXPECT_EQ(Listing::ColumnsLine().find(L"size") + 4, line.find(L"5000") + 4);
    // Numbers are right-aligned, so their ends are compared; the text columns below are compared
    // by their starts.
    EXPECT_EQ(Listing::ColumnsLine().find(L"packed") + 6, line.find(L"120") + 3);
    EXPECT_EQ(Listing::ColumnsLine().find(L"method"), line.find(L"lzma2"));
    EXPECT_EQ(Listing::ColumnsLine().find(L"crc32"), line.find(L"00000000"));
    EXPECT_EQ(Listing::ColumnsLine().find(L"name"), line.find(L"a.txt"));

    ZipSurvey::Survey survey;
    survey.entries = {kx, bare, MakeEntry("d\\", 0, 0, 0x10)};
    survey.files = 2;
    survey.folders = 1;
    Listing::Totals totals = Listing::TotalsOf(survey, Format::Kx);
    EXPECT_EQ(totals.files, 2u);
    EXPECT_EQ(totals.folders, 1u);
    // The entry without a size text adds nothing here, but its 30 stored bytes still count as
    // packed: 120 + 30 = 150, and 150 / 5000 gives 3.0%.
    EXPECT_EQ(totals.size, 5000u);
    EXPECT_EQ(totals.packed, 150u);
    EXPECT_NE(Listing::TotalsLine(totals).find(L"2 files, 1 folder, ratio 3.0%"), std::wstring::npos);
    EXPECT_WEQ(Listing::HeaderLine(L"C:\\a.kx", Format::Kx, true, survey),
               L"C:\\a.kx: KX archive (detected), 2 files, 1 folder");
}

// Sizes of 4 GiB and more (ZIP64) as they are.
TEST(Listing, LargeSizesAreShownWhole) {
    Entry big = MakeEntry("big.bin", 0, 0);
    // Cut to 32 bits, this would show as 1073741831.
    big.storedSize = 5368709120ull + 7;
    big.uncompressedSize = 6442450944ull;
    big.method = 8;
    std::wstring line = Listing::EntryLine(big, Format::Standard);
    EXPECT_NE(line.find(L"6442450944   5368709127  deflate"), std::wstring::npos);
    EXPECT_NE(Listing::EntryJson(big, Format::Standard).find(L"\"size\":6442450944,\"packed\":5368709127,"),
              std::wstring::npos);
}

TEST(Listing, JsonObjectsOneALine) {
    Entry e = MakeEntry("q\"uote\\x\n.txt", 7, 9);
    e.crc = 0xDEADBEEF;
    e.method = 8;
    EXPECT_WEQ(Listing::EntryJson(e, Format::Standard),
               L"{\"name\":\"q\\\"uote\\\\x\\n.txt\",\"folder\":false,\"date\":\"2021-06-01T12:34:56\","
               L"\"attributes\":\"A\",\"size\":9,\"packed\":7,\"method\":8,\"crc32\":\"deadbeef\"}");
    Entry bare = MakeEntry("b", 3, 3);
    // An unknown size is null, not 0 or the stored 3.
    EXPECT_NE(Listing::EntryJson(bare, Format::Kx).find(L"\"size\":null"), std::wstring::npos);
    // A KX entry's CRC-32 is its stored stream's, and is named so.
    bare.crc = 0x0BADF00D;
    // The leading zero must be kept, and the closing brace pins this as the last field.
    EXPECT_NE(Listing::EntryJson(bare, Format::Kx).find(L"\"streamCrc32\":\"0badf00d\"}"), std::wstring::npos);
    EXPECT_EQ(Listing::EntryJson(bare, Format::Kx).find(L"\"crc32\""), std::wstring::npos);
    EXPECT_WEQ(Listing::JsonString(std::wstring(L"\x01") + L"\u00e9"), L"\"\\u0001\u00e9\"");
    Listing::Totals totals;
    totals.files = 1;
    totals.size = 9;
    totals.packed = 7;
    // folders was not set above, so this also relies on Totals starting from zero.
    EXPECT_WEQ(Listing::TotalsJson(totals), L"{\"totals\":{\"files\":1,\"folders\":0,\"size\":9,\"packed\":7}}");
    ZipSurvey::Survey survey;
    survey.files = 1;
    EXPECT_WEQ(Listing::HeaderJson(L"C:\\x.zip", Format::Standard, false, survey),
               L"{\"archive\":\"C:\\\\x.zip\",\"format\":\"zip\",\"detected\":false,\"files\":1,\"folders\":0}");
}

}  // namespace
