#include "TextFormat.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(TextFormat, SizesTimesAndRatios) {
    struct { uint64_t bytes; const wchar_t *text; } sizes[] = {
        {0, L"0 B"}, {1023, L"1023 B"}, {1024, L"1.0 KiB"}, {1536, L"1.5 KiB"},
        {5 * 1024 * 1024 + 300 * 1024, L"5.3 MiB"}, {3ull << 30, L"3.0 GiB"},
    };
    for (const auto &c : sizes) EXPECT_WEQ(TextFormat::Bytes(c.bytes), c.text);
    EXPECT_WEQ(TextFormat::Duration(0.421), L"0.42 s");
    EXPECT_WEQ(TextFormat::Duration(12.34), L"12.3 s");
    EXPECT_WEQ(TextFormat::Duration(125), L"2 min 05 s");
    EXPECT_WEQ(TextFormat::Ratio(262, 1000), L"26.2%");
    EXPECT_WEQ(TextFormat::Ratio(5, 0), L"-");
    EXPECT_WEQ(TextFormat::Rate(2 * 1024 * 1024, 2.0), L"1.0 MiB/s");
    EXPECT_WEQ(TextFormat::Rate(100, 0), L"-");
}

TEST(TextFormat, ProgressLineShowsCountsBytesRateAndFitsTheWidth) {
    TextFormat::ProgressSnapshot s;
    s.filesDone = 3;
    s.filesTotal = 12;
    s.bytesDone = 512 * 1024;
    s.bytesTotal = 2 * 1024 * 1024;
    s.seconds = 0.5;
    s.current = L"docs\\Überblick\\Notizen.txt";
    std::wstring line = TextFormat::ProgressLine(s, 200);
    EXPECT_WEQ(line, L"[#####...............]  25%  3/12 files  512.0 KiB/2.0 MiB  1.0 MiB/s  "
                     L"docs\\Überblick\\Notizen.txt");

    std::wstring narrow = TextFormat::ProgressLine(s, 90);  // the name is cut from the left
    EXPECT_EQ(narrow.size(), 90u);
    EXPECT_NE(narrow.find(L"  ..."), std::wstring::npos) << test::Narrow(narrow);
    EXPECT_EQ(narrow.substr(narrow.size() - 11), L"Notizen.txt");
    EXPECT_LE(TextFormat::ProgressLine(s, 30).size(), 30u);

    TextFormat::ProgressSnapshot noBytes;  // only empty files: files give the share
    noBytes.filesDone = 1;
    noBytes.filesTotal = 2;
    EXPECT_NE(TextFormat::ProgressLine(noBytes, 120).find(L" 50%"), std::wstring::npos);
}

TEST(TextFormat, ProgressLineNamesTheCurrentItemsSizeAndTimeWhileThereIsRoom) {
    TextFormat::ProgressSnapshot s;
    s.filesTotal = 1;
    s.bytesTotal = 48u << 20;
    s.seconds = 19;
    s.current = L"big.txt";
    s.currentSizeKnown = true;
    s.currentSize = 48u << 20;
    s.currentSeconds = 12.5;
    std::wstring line = TextFormat::ProgressLine(s, 200);
    EXPECT_EQ(line.substr(line.size() - 28), L"  big.txt (48.0 MiB, 12.5 s)") << test::Narrow(line);

    s.currentSizeKnown = false;  // an entry whose size is not known: the time alone
    line = TextFormat::ProgressLine(s, 200);
    EXPECT_EQ(line.substr(line.size() - 16), L"big.txt (12.5 s)") << test::Narrow(line);

    // On an 80-column console the rate and half the bar give way to the details.
    s.currentSizeKnown = true;
    s.current = L"a\\rather\\long\\name\\of\\a\\file.txt";
    std::wstring console = TextFormat::ProgressLine(s, 79);
    EXPECT_LE(console.size(), 79u);
    EXPECT_EQ(console.find(L"/s"), std::wstring::npos) << test::Narrow(console);
    EXPECT_EQ(console.substr(console.size() - 27), L"file.txt (48.0 MiB, 12.5 s)") << test::Narrow(console);
    // Narrower still: the details go, the end of the name stays.
    std::wstring tight = TextFormat::ProgressLine(s, 60);
    EXPECT_LE(tight.size(), 60u);
    EXPECT_EQ(tight.find(L"MiB,"), std::wstring::npos) << test::Narrow(tight);
    EXPECT_EQ(tight.substr(tight.size() - 4), L".txt") << test::Narrow(tight);
}

TEST(TextFormat, PackingSummaryNeverClaimsAnArchiveThatIsNotThere) {
    TextFormat::Summary s;
    s.packing = true;
    s.files = 4;
    s.bytesIn = 4096;
    s.bytesOut = 1024;
    s.seconds = 1;
    s.destination = L"C:\\out.kx";
    s.failed = 2;
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"packed 4 files (2 left out): 4.0 KiB in, 1.0 KiB out, ratio 25.0%, 1.00 s -> C:\\out.kx");
    s.unfinished = true;
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"not packed: the archive could not be finished (4 files compressed, 2 left out); "
               L"no archive is left: 4.0 KiB in, 1.00 s -> C:\\out.kx");
    s.unfinished = false;
    s.previousKept = true;
    s.failed = 0;
    s.interrupted = true;
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"stopped: not packed: stopped before the end (4 files compressed); "
               L"the previous archive is kept: 4.0 KiB in, 1.00 s -> C:\\out.kx");
    s.interrupted = false;
    s.failed = 1;
    EXPECT_NE(TextFormat::SummaryLine(s).find(L"not packed: items were left out (4 files compressed, 1 left out)"),
              std::wstring::npos);

    TextFormat::Summary tested;
    tested.packing = false;
    tested.testing = true;
    tested.files = 2;
    EXPECT_EQ(TextFormat::SummaryLine(tested).compare(0, 24, L"tested 2 files, 0 folder"), 0);
}

TEST(TextFormat, SummaryLinesForBothDirections) {
    TextFormat::Summary pack;
    pack.files = 3;
    pack.skipped = 1;
    pack.bytesIn = 1000;
    pack.bytesOut = 250;
    pack.seconds = 0.5;
    pack.destination = L"C:\\x.kx";
    EXPECT_WEQ(TextFormat::SummaryLine(pack),
               L"packed 3 files (1 skipped): 1000 B in, 250 B out, ratio 25.0%, 0.50 s -> C:\\x.kx");

    TextFormat::Summary unpack;
    unpack.packing = false;
    unpack.interrupted = true;
    unpack.files = 1;
    unpack.folders = 2;
    unpack.failed = 1;
    unpack.bytesIn = 250;
    unpack.bytesOut = 1000;
    unpack.seconds = 75;
    EXPECT_WEQ(TextFormat::SummaryLine(unpack),
               L"stopped: unpacked 1 file, 2 folders (1 failed): 250 B in, 1000 B out, ratio 25.0%, 1 min 15 s");
}

TEST(TextFormat, LogLinesCarryTheLevelAndShowTracesOnlyWhenVerbose) {
    EXPECT_WEQ(TextFormat::LogLine(50, L"KXUnzipHandler", L"Cannot open file 'a': Access denied.\r\n"),
               L"error[50] KXUnzipHandler: Cannot open file 'a': Access denied.");
    EXPECT_WEQ(TextFormat::LogLine(30, L"DAdezHandler", L"Found file a inside directory b"),
               L"trace[30] DAdezHandler: Found file a inside directory b");
    EXPECT_WEQ(TextFormat::LogLine(50, L"DAdezHandler", L"opening zip x failed "),
               L"error[50] DAdezHandler: opening zip x failed");
    EXPECT_TRUE(TextFormat::ShowsLogLevel(50, false));
    EXPECT_TRUE(TextFormat::ShowsLogLevel(40, false));
    EXPECT_FALSE(TextFormat::ShowsLogLevel(30, false));
    EXPECT_TRUE(TextFormat::ShowsLogLevel(30, true));
}

}  // namespace
