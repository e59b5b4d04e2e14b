#include "TextFormat.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"

namespace {

TEST(TextFormat, SizesTimesAndRatios) {
    // The unit changes exactly at 1024, so 1023 is still shown in whole bytes. Larger units get
    // one decimal: 5 MiB plus 300 KiB is 5.29 MiB, shown as 5.3.
    struct { uint64_t bytes; const wchar_t *text; } sizes[] = {
        {0, L"0 B"}, {1023, L"1023 B"}, {1024, L"1.0 KiB"}, {1536, L"1.5 KiB"},
        {5 * 1024 * 1024 + 300 * 1024, L"5.3 MiB"}, {3ull << 30, L"3.0 GiB"},
    };
    for (const auto &c : sizes) EXPECT_WEQ(TextFormat::Bytes(c.bytes), c.text);
    // Precision drops as the time grows: two decimals at 0.421 s, one at 12.34 s, and whole
    // seconds padded to two digits once minutes appear.
    EXPECT_WEQ(TextFormat::Duration(0.421), L"0.42 s");
    EXPECT_WEQ(TextFormat::Duration(12.34), L"12.3 s");
    EXPECT_WEQ(TextFormat::Duration(125), L"2 min 05 s");
    EXPECT_WEQ(TextFormat::Ratio(262, 1000), L"26.2%");
    // A total of zero has no quotient, so a dash takes the place of the number; the rate does the
    // same for a time of zero.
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
    EXPECT_WEQ(line, L"[#####...............]  25%   3/12 files  512.0 KiB/2.0 MiB  1.0 MiB/s  "
                     L"docs\\Überblick\\Notizen.txt");

    // Narrower: the rate gives way to the whole name, then half the bar, and
    // then the name is shortened in the middle.
    EXPECT_WEQ(TextFormat::ProgressLine(s, 90),
               L"[#####...............]  25%   3/12 files  512.0 KiB/2.0 MiB  docs\\Überblick\\Notizen.txt");
    std::wstring narrow = TextFormat::ProgressLine(s, 71);
    EXPECT_EQ(narrow.size(), 71u);
    EXPECT_EQ(narrow.find(L"[##........]  25%"), 0u) << test::Narrow(narrow);
    EXPECT_NE(narrow.find(L"  docs\\...\\Notizen.txt"), std::wstring::npos) << test::Narrow(narrow);
    EXPECT_LE(TextFormat::ProgressLine(s, 30).size(), 30u);

    // Wide characters take two columns: the line still fits.
    s.current = L"docs\\日本語\\とても長い名前のメモ帳ファイル.txt";
    for (size_t width : {79u, 90u, 100u}) {
        std::wstring line = TextFormat::ProgressLine(s, width);
        EXPECT_LE(TextFormat::Columns(line), width) << test::Narrow(line);
        EXPECT_GE(TextFormat::Columns(line), width - 1) << test::Narrow(line);  // a wide character may not fit the last one
        EXPECT_EQ(line.substr(line.size() - 4), L".txt");
    }

    // Totals still being counted: no share yet, and the counts say so.
    TextFormat::ProgressSnapshot counting = s;
    counting.totalsFinal = false;
    counting.current.clear();
    EXPECT_WEQ(TextFormat::ProgressLine(counting, 200),
               L"[....................]    -   3/12+ files  512.0 KiB/2.0 MiB+  1.0 MiB/s");

    TextFormat::ProgressSnapshot noBytes;  // only empty files: files give the share
    noBytes.filesDone = 1;
    noBytes.filesTotal = 2;
    EXPECT_NE(TextFormat::ProgressLine(noBytes, 120).find(L" 50%"), std::wstring::npos);
}

TEST(TextFormat, AFileBeingCompressedIsSaidSoWithAnEstimateAndAnHonestRate) {
    TextFormat::ProgressSnapshot s;
    s.filesDone = 3;
    s.filesTotal = 4;
    s.bytesDone = 10u << 20;  // the files before it: 10 MiB in 2 s
    s.bytesTotal = 40u << 20;
    s.seconds = 8;            // 6 s on the large file so far
    s.current = L"big.bin";
    s.currentSizeKnown = true;
    s.currentSize = 30u << 20;
    s.currentSeconds = 6;
    s.compressing = true;
    s.bytesBefore = 10u << 20;
    s.secondsBefore = 2;
    std::wstring line = TextFormat::ProgressLine(s, 200);
    // 30 MiB at the pace before it (5 MiB/s) takes 6 s, all passed: no estimate to give.
    EXPECT_NE(line.find(L"  5.0 MiB/s  "), std::wstring::npos) << test::Narrow(line);  // not 10 MiB / 8 s
    EXPECT_NE(line.find(L"big.bin (compressing 30.0 MiB, 6.00 s)"), std::wstring::npos) << test::Narrow(line);
    s.currentSeconds = 2;
    s.seconds = 4;
    line = TextFormat::ProgressLine(s, 200);
    EXPECT_NE(line.find(L"big.bin (compressing 30.0 MiB, 2.00 s, ~4 s left)"), std::wstring::npos)
        << test::Narrow(line);
    // The large file first: no pace yet, so no estimate, and no rate.
    s.bytesBefore = 0;
    s.secondsBefore = 0.05;  // the call's start: the folder listed
    s.bytesDone = 0;
    line = TextFormat::ProgressLine(s, 200);
    EXPECT_NE(line.find(L"big.bin (compressing 30.0 MiB, 2.00 s)"), std::wstring::npos) << test::Narrow(line);
    EXPECT_NE(line.find(L"  0 B/40.0 MiB  -  big.bin"), std::wstring::npos) << test::Narrow(line);
    // Unless the encoders have measured theirs: their rate and their estimate.
    s.encoders.bytesPerSecond = 3 << 20;
    s.encoders.secondsLeft = 7.6;
    line = TextFormat::ProgressLine(s, 200);
    EXPECT_NE(line.find(L"  3.0 MiB/s  "), std::wstring::npos) << test::Narrow(line);
    EXPECT_NE(line.find(L"big.bin (compressing 30.0 MiB, 2.00 s, ~8 s left)"), std::wstring::npos)
        << test::Narrow(line);
    // With a pace of the files before it too, the encoders' own still counts.
    s.bytesDone = 10u << 20;
    s.bytesBefore = 10u << 20;
    s.secondsBefore = 2;
    line = TextFormat::ProgressLine(s, 200);
    EXPECT_NE(line.find(L"  3.0 MiB/s  "), std::wstring::npos) << test::Narrow(line);
    EXPECT_NE(line.find(L"big.bin (compressing 30.0 MiB, 2.00 s, ~8 s left)"), std::wstring::npos)
        << test::Narrow(line);
}

// The encoders' pace between the reading at a file's turn and one now, and
// the rest of that file it gives.
TEST(TextFormat, TheEncodersPaceGivesTheRestOfTheFileAtItsTurn) {
    const uint64_t MiB = 1u << 20;
    using Reading = TextFormat::EncoderReading;
    // At the turn of a 40 MiB file: 50 MiB consumed before it, the file just begun.
    const Reading atTurn = {true, 1.0, 50 * MiB, 90 * MiB, 1, 10.0};
    const struct {
        const char *what;
        uint64_t fileBytes;
        Reading atTurn, now;
        double rate, left;  // negative: none
    } cases[] = {
        {"alone: 8 MiB in 2 s, 32 MiB to go", 40 * MiB, atTurn, {true, 3.0, 58 * MiB, 90 * MiB, 1, 12.0}, 4 * MiB, 8},
        // Beside a 20 MiB file begun with it, at a like pace: the encoders'
        // time is twice the clock's; the rest is at most the file's size.
        {"beside another", 40 * MiB, {true, 1.0, 50 * MiB, 110 * MiB, 2, 10.0},
         {true, 3.0, 66 * MiB, 110 * MiB, 2, 14.0}, 8 * MiB, 10},
        // The other ended (20 MiB, 6 of the file's consumed beside it): what
        // the running ones have left is the file's own, 34 MiB at 26 MiB per
        // 4 s of the encoders' time.
        {"the other ended", 40 * MiB, {true, 1.0, 50 * MiB, 110 * MiB, 2, 10.0},
         {true, 3.0, 76 * MiB, 110 * MiB, 1, 14.0}, 13 * MiB, 34.0 * 4 / 26},
        {"begun by a worker before its turn", 40 * MiB, {true, 1.0, 70 * MiB, 90 * MiB, 1, 10.0},
         {true, 3.0, 78 * MiB, 90 * MiB, 1, 12.0}, 4 * MiB, 3},
        {"of unknown size", ~uint64_t(0), atTurn, {true, 3.0, 58 * MiB, 90 * MiB, 1, 12.0}, 4 * MiB, 8},
        {"all but consumed: a second", 40 * MiB, atTurn, {true, 11.0, 90 * MiB, 90 * MiB, 1, 20.0}, 4 * MiB, 1},
        {"too soon to tell", 40 * MiB, atTurn, {true, 1.1, 51 * MiB, 90 * MiB, 1, 10.1}, -1, -1},
        {"nothing consumed yet", 40 * MiB, atTurn, {true, 3.0, 50 * MiB, 90 * MiB, 1, 12.0}, -1, -1},
        {"no encoder running: no estimate", 40 * MiB, atTurn, {true, 3.0, 90 * MiB, 90 * MiB, 0, 12.0}, 20 * MiB, -1},
        {"no counter at the turn", 40 * MiB, Reading(), {true, 3.0, 58 * MiB, 90 * MiB, 1, 12.0}, -1, -1},
        {"no counter now", 40 * MiB, atTurn, Reading(), -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextFormat::EncoderPace pace = TextFormat::EncoderPaceOf(c.fileBytes, c.atTurn, c.now);
        if (c.rate < 0) {
            EXPECT_LT(pace.bytesPerSecond, 0);
        } else {
            EXPECT_DOUBLE_EQ(pace.bytesPerSecond, c.rate);
        }
        if (c.left < 0) {
            EXPECT_LT(pace.secondsLeft, 0);
        } else {
            EXPECT_DOUBLE_EQ(pace.secondsLeft, c.left);
        }
    }
    // The estimate the bar and the second Ctrl-C give: the encoders' whenever
    // they have one, else the pace of the files before it.
    TextFormat::EncoderPace none, measured;
    measured.secondsLeft = 12;
    EXPECT_DOUBLE_EQ(TextFormat::CompressionSecondsLeft(measured, 30 * MiB, 1, 10 * MiB, 2), 12);
    EXPECT_DOUBLE_EQ(TextFormat::CompressionSecondsLeft(none, 30 * MiB, 1, 10 * MiB, 2), 5);
    EXPECT_LT(TextFormat::CompressionSecondsLeft(none, 30 * MiB, 1, 0, 0), 0);
}

// The readings a file's pace is measured between: an encoder that slows
// (16 MiB a second at first, then 2) is paced by its last second or so, not
// by the average since the turn; none before a span has passed since the
// turn and another after it.
TEST(TextFormat, ThePaceOfACompressionIsThatOfItsLastSecondOrSo) {
    const uint64_t MiB = 1u << 20;
    const uint64_t size = 40 * MiB;
    // The counter at `seconds` of a call whose file's turn came at 1 s.
    auto at = [&](double seconds) {
        double since = seconds - 1;
        double consumed = since <= 1 ? 16 * since : 16 + 2 * (since - 1);
        TextFormat::EncoderReading reading = {true, seconds, static_cast<uint64_t>(consumed * MiB), size, 1,
                                              10 + since};
        return reading;
    };
    const struct {
        const char *what;
        std::vector<double> redraws;  // when the counter is read, the last one "now"
        double rate, left;            // negative: none
    } cases[] = {
        {"a span after the turn, not yet another", {1.25, 1.5, 1.75, 2.0, 2.25}, -1, -1},
        // From the reading at 1.75 s to 2.5 s: a quarter second at 16 MiB/s,
        // half a second at 2; 23 MiB to go.
        {"a redraw every quarter second", {1.25, 1.5, 1.75, 2.0, 2.25, 2.5}, 5 * MiB / 0.75,
         (40.0 - 17) * 0.75 / 5},
        {"later, at the slower pace", {1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 2.75, 3.0, 3.25, 3.5, 3.75, 4.0}, 2 * MiB,
         (40.0 - 20) / 2},
        // No redraws between (a press without a bar): from the turn.
        {"no reading between, too soon", {2.25}, -1, -1},
        {"no reading between", {2.5}, 17 * MiB / 1.5, (40.0 - 17) * 1.5 / 17},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextFormat::PaceWindow window;
        window.start(at(1));
        TextFormat::EncoderPace pace;
        for (double seconds : c.redraws) pace = window.measure(size, at(seconds));
        if (c.rate < 0) {
            EXPECT_LT(pace.bytesPerSecond, 0);
            EXPECT_LT(pace.secondsLeft, 0);
        } else {
            EXPECT_NEAR(pace.bytesPerSecond, c.rate, 1);
            EXPECT_NEAR(pace.secondsLeft, c.left, 1e-6);
        }
    }
}

TEST(TextFormat, NarrowBarsKeepWholeNumbersAndAStableLayout) {
    TextFormat::ProgressSnapshot s;
    s.filesDone = 123;
    s.filesTotal = 4567;
    s.bytesDone = 1234567890;
    s.bytesTotal = 9876543210;
    s.seconds = 3;
    s.current = L"a.txt";
    // At every width from 20 to 100 columns the line fits and ends in a whole
    // field: the counts are never cut inside a number.
    for (size_t width = 20; width <= 100; ++width) {
        std::wstring line = TextFormat::ProgressLine(s, width);
        EXPECT_LE(TextFormat::Columns(line), width) << width;
        for (const wchar_t *whole : {L"123/4567 files", L"1.1 GiB/9.2 GiB"}) {
            std::wstring text(whole);
            for (size_t n = 1; n < text.size(); ++n) {
                // A strict front part of a field may only appear followed by the rest of it.
                if (line.size() >= n && line.compare(line.size() - n, n, text, 0, n) == 0 && text[n - 1] != L' ')
                    ADD_FAILURE() << width << ": cut inside '" << test::Narrow(text) << "': " << test::Narrow(line);
            }
        }
    }
    EXPECT_WEQ(TextFormat::ProgressLine(s, 40), L" 12%   123/4567 files  a.txt");
    // The same counts take the same columns whatever the current name.
    s.filesDone = 7;
    size_t at = TextFormat::ProgressLine(s, 80).find(L"a.txt");
    for (const wchar_t *name : {L"b", L"a-much-longer-name-of-a-file-in-the-tree.txt", L"日本語.txt"}) {
        s.current = name;
        std::wstring line = TextFormat::ProgressLine(s, 80);
        EXPECT_EQ(line.find(name[0] == L'a' ? L"a-much" : name), at) << test::Narrow(line);
    }
    s.filesDone = 4567;
    s.current = L"a.txt";
    EXPECT_EQ(TextFormat::ProgressLine(s, 80).find(L"a.txt"), at);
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
    // The last 28 characters take in the two separating spaces, which also proves that nothing
    // follows the closing parenthesis.
    EXPECT_EQ(line.substr(line.size() - 28), L"  big.txt (48.0 MiB, 12.5 s)") << test::Narrow(line);

    s.currentSizeKnown = false;  // an entry whose size is not known: the time alone
    line = TextFormat::ProgressLine(s, 200);
    EXPECT_EQ(line.substr(line.size() - 16), L"big.txt (12.5 s)") << test::Narrow(line);

    // On an 80-column console the rate and half the bar give way to the details.
    s.currentSizeKnown = true;
    // Half the bar, the counts and bytes, this 32-column name and its details add up to 95
    // columns, so at 79 the name is shortened as well, while its end and the details survive.
    s.current = L"a\\rather\\long\\name\\of\\a\\file.txt";
    std::wstring console = TextFormat::ProgressLine(s, 79);
    EXPECT_LE(console.size(), 79u);
    // The path uses backslashes, so a "/s" could come only from the rate.
    EXPECT_EQ(console.find(L"/s"), std::wstring::npos) << test::Narrow(console);
    EXPECT_EQ(console.substr(console.size() - 27), L"file.txt (48.0 MiB, 12.5 s)") << test::Narrow(console);
    // Narrower still: the details go, the end of the name stays.
    std::wstring tight = TextFormat::ProgressLine(s, 60);
    EXPECT_LE(tight.size(), 60u);
    // The byte total still shows "MiB"; the comma is what singles out the details.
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
    // Left-out items do not by themselves cancel the archive: the line still says packed and names
    // the count.
    s.failed = 2;
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"packed 4 files (2 left out): 4.0 KiB in, 1.0 KiB out, ratio 25.0%, 1.00 s -> C:\\out.kx");
    // Once nothing was finished, the output size and the ratio disappear, since there is no
    // archive they could describe.
    s.unfinished = true;
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"not packed: the archive could not be finished: 4 files compressed, 2 left out; "
               L"no archive is left at C:\\out.kx: 4.0 KiB in, 1.00 s");
    s.unfinished = false;
    s.previousKept = true;
    s.failed = 0;
    s.interrupted = true;
    s.notReached = 470;
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"stopped: not packed: 4 files compressed, 470 never reached; "
               L"the previous archive C:\\out.kx is kept: 4.0 KiB in, 1.00 s");
    s.previousKept = false;  // a stop never keeps the new archive
    EXPECT_WEQ(TextFormat::SummaryLine(s),
               L"stopped: not packed: 4 files compressed, 470 never reached; "
               L"no archive is left at C:\\out.kx: 4.0 KiB in, 1.00 s");
    s.interrupted = false;
    s.previousKept = true;
    s.notReached = 0;
    // One failure together with previousKept means not packed, whereas two failures without it
    // gave a packed archive above.
    s.failed = 1;
    EXPECT_NE(TextFormat::SummaryLine(s).find(L"not packed: items were left out: 4 files compressed, 1 left out;"),
              std::wstring::npos);

    TextFormat::Summary tested;  // a test names no output
    tested.packing = false;
    tested.testing = true;
    tested.files = 2;
    // The destination is set on purpose: the expected line must leave it out.
    tested.destination = L"C:\\x.kx";
    EXPECT_WEQ(TextFormat::SummaryLine(tested), L"tested 2 files, 0 folders: 0 B in, 0 B out, ratio -, 0.00 s");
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

    // The ratio is packed size over unpacked size in both directions, so packing divides out by in
    // and unpacking in by out; both give 250 / 1000.
    TextFormat::Summary unpack;
    unpack.packing = false;
    unpack.interrupted = true;
    unpack.files = 1;
    unpack.folders = 2;
    unpack.failed = 1;
    unpack.notReached = 7;
    unpack.bytesIn = 250;
    unpack.bytesOut = 1000;
    unpack.seconds = 75;
    EXPECT_WEQ(TextFormat::SummaryLine(unpack), L"stopped: unpacked 1 file, 2 folders (1 failed, 7 never reached): "
                                                L"250 B in, 1000 B out, ratio 25.0%, 1 min 15 s");
}

TEST(TextFormat, ColumnsMiddleShorteningAndPadding) {
    EXPECT_EQ(TextFormat::Columns(L"abc"), 3u);
    EXPECT_EQ(TextFormat::Columns(L"日本語"), 6u);
    EXPECT_EQ(TextFormat::Columns(L"e\u0301"), 1u);        // a combining accent takes no column
    EXPECT_EQ(TextFormat::Columns(L"\xD83D\xDE00"), 2u);   // U+1F600, a surrogate pair
    EXPECT_WEQ(TextFormat::FitMiddle(L"short.txt", 20), L"short.txt");
    // Of the 17 columns beside the dots, 5 go to the start and 12 to the end, so the file name
    // stays readable.
    EXPECT_WEQ(TextFormat::FitMiddle(L"docs\\a-long-folder\\name.txt", 20), L"docs\\...der\\name.txt");
    EXPECT_EQ(TextFormat::Columns(TextFormat::FitMiddle(L"docs\\a-long-folder\\name.txt", 20)), 20u);
    // A wide character is never split, and a surrogate pair stays whole.
    std::wstring wide = TextFormat::FitMiddle(L"日本語のとても長い名前.txt", 13);
    EXPECT_LE(TextFormat::Columns(wide), 13u);
    EXPECT_WEQ(wide.substr(wide.size() - 4), L".txt");
    // Five pairs take 10 columns. Beside the dots 4 remain, room for two whole pairs; a single
    // stray half would make the length even.
    std::wstring pairs = TextFormat::FitMiddle(L"\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00", 7);
    EXPECT_EQ(pairs.size() % 2, 1u);  // "..." and whole pairs
    // Four columns would leave just one beside the dots, so the result is empty instead of a
    // useless stub.
    EXPECT_WEQ(TextFormat::FitMiddle(L"abcdefghij", 4), L"");

    EXPECT_WEQ(TextFormat::Padded(L"abc", 6), L"abc   ");
    // Padding counts columns: two wide characters fill 4, so two spaces follow. Text that is
    // already too wide comes back uncut.
    EXPECT_WEQ(TextFormat::Padded(L"日本", 6), L"日本  ");
    EXPECT_WEQ(TextFormat::Padded(L"abcdef", 3), L"abcdef");
}

TEST(TextFormat, EachPressOfCtrlCSaysWhatWillHappen) {
    // A fresh Press describes the first press while packing, as the expected text shows.
    TextFormat::Press pack;
    EXPECT_WEQ(TextFormat::PressLine(pack),
               L"dadez: stopping after the current file; press Ctrl-C again to stop it now");
    pack.count = 2;
    EXPECT_WEQ(TextFormat::PressLine(pack),
               L"dadez: stopping the current file now; press Ctrl-C a third time to end dadez at once");
    pack.compressing = true;
    // Shown as whole seconds, rounded: 5.6 becomes 6.
    pack.secondsLeft = 5.6;
    EXPECT_WEQ(TextFormat::PressLine(pack),
               L"dadez: stopping the current file now; it is being compressed, and the stop comes when that ends "
               L"(in about 6 s); press Ctrl-C a third time to end dadez at once");
    pack.count = 3;
    EXPECT_WEQ(TextFormat::PressLine(pack), L"");  // the press that ends the process: its cleaner speaks

    TextFormat::Press unpack;
    unpack.packing = false;
    EXPECT_WEQ(TextFormat::PressLine(unpack),
               L"dadez: stopping after the current entry; press Ctrl-C again to stop it now");
    unpack.count = 2;
    EXPECT_NE(TextFormat::PressLine(unpack).find(L"which leaves its file incomplete"), std::wstring::npos);
    // A test names no incomplete file, and unlike packing it still gets a line for later presses.
    unpack.testing = true;
    EXPECT_WEQ(TextFormat::PressLine(unpack), L"dadez: stopping the current entry now");
    unpack.count = 5;
    EXPECT_NE(TextFormat::PressLine(unpack).find(L"temporary folder is removed"), std::wstring::npos);

    // 10 MiB took 2 s before; 30 MiB with 1 s spent leaves about 5 s.
    EXPECT_DOUBLE_EQ(TextFormat::CompressionSecondsLeft(30u << 20, 1, 10u << 20, 2), 5);
    // A negative result means that no estimate can be given.
    EXPECT_LT(TextFormat::CompressionSecondsLeft(30u << 20, 1, 1000, 2), 0);       // no pace yet
    EXPECT_LT(TextFormat::CompressionSecondsLeft(30u << 20, 9, 10u << 20, 2), 0);  // slower than the pace
    // The pace gives 6 s in total, so 0.2 s would be left; the answer is raised to 1.
    EXPECT_EQ(TextFormat::CompressionSecondsLeft(30u << 20, 5.8, 10u << 20, 2), 1);
}

TEST(TextFormat, LogLinesCarryTheLevelAndShowTracesOnlyWhenVerbose) {
    // The trailing line break of the message is cut off, as is the trailing space in the third
    // case, so the caller decides how lines end.
    EXPECT_WEQ(TextFormat::LogLine(DADEZ_LOG_FAILURE, L"KXUnzipHandler", L"Cannot open file 'a': Access denied.\r\n"),
               L"error[50] KXUnzipHandler: Cannot open file 'a': Access denied.");
    EXPECT_WEQ(TextFormat::LogLine(DADEZ_LOG_TRACE, L"DAdezHandler", L"Found file a inside directory b"),
               L"trace[30] DAdezHandler: Found file a inside directory b");
    EXPECT_WEQ(TextFormat::LogLine(DADEZ_LOG_FAILURE, L"DAdezHandler", L"opening zip x failed "),
               L"error[50] DAdezHandler: opening zip x failed");
    EXPECT_TRUE(TextFormat::ShowsLogLevel(DADEZ_LOG_FAILURE, false));
    EXPECT_TRUE(TextFormat::ShowsLogLevel(DADEZ_LOG_WARNING, false));
    EXPECT_FALSE(TextFormat::ShowsLogLevel(DADEZ_LOG_TRACE, false));
    EXPECT_TRUE(TextFormat::ShowsLogLevel(DADEZ_LOG_TRACE, true));
}

TEST(TextFormat, TheSystemsReasonIsFoundInARecord) {
    struct Case {
        const wchar_t *record, *reason;
    } cases[] = {
        {L"finishing zip S:\\a.kx failed Error 112 Disk full.; the unfinished archive was removed",
         L"Error 112 Disk full."},
        {L"Failed to finish zip C:\\d.zip: Error 5 Access denied.", L"Error 5 Access denied."},
        {L"Failed to store file 'C:\\Error x\\a': Error 112 Disk full.\r\n", L"Error 112 Disk full."},  // "Error " of a name
        {L"Failed to store file 'a': the archive could not be written", L""},
        {L"", L""},
    };
    for (const Case &c : cases) EXPECT_WEQ(TextFormat::SystemReasonIn(c.record), c.reason);
}

TEST(TextFormat, TheEntryARefusalNames) {
    struct Case {
        const wchar_t *record, *entry;
    } cases[] = {
        {L"Refused entry 'README.TXT': it names the same file as the earlier entry 'Readme.txt'", L"README.TXT"},
        {L"Refused entry 'it''s': a reason", L"it''s"},
        {L"Refused archive 'a.zip': entries overlap one another", L""},
        {L"Failed to get file count.", L""},
    };
    for (const Case &c : cases) EXPECT_WEQ(TextFormat::RefusedEntryIn(c.record), c.entry);
}

TEST(TextFormat, AnUnfinishedArchiveSaysWhyInTheSummary) {
    TextFormat::Summary s;
    s.unfinished = true;
    s.files = 2;
    s.notReached = 40;
    s.destination = L"S:\\a.kx";
    s.reason = L"Error 112 Disk full.";
    std::wstring line = TextFormat::SummaryLine(s);
    EXPECT_EQ(line.find(L"not packed: the archive could not be finished (Error 112 Disk full.): 2 files compressed, "
                        L"40 never reached; no archive is left at S:\\a.kx"), 0u) << test::Narrow(line);
}

}  // namespace
