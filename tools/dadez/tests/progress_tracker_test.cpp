/*
 * Drives the progress tracker with hand-made report sequences and checks its answer, its event and
 * its final counts. A file normally sends a start, some data and an end, whereas a folder sends a
 * single end report. The tracker keeps the open item between reports, so the order of calls
 * matters, and finish() must follow the last report to settle an item left open or a late stop
 * request. Stop requests arrive through a shared atomic counter, and failures through separate
 * calls made between reports.
 */
#include "ProgressTracker.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using Cli::Direction;
using Cli::Event;
using Cli::Format;
using Cli::ProgressTracker;
using Cli::Reaction;
using Cli::Report;

// A folder has no data, so its first report is already the end stage. Only isFolder tells it apart
// from a file's closing report.
Report First(const wchar_t *name, const wchar_t *path, bool folder = false) {
    Report r;
    r.stage = folder ? DADEZ_STAGE_END : DADEZ_STAGE_START;
    r.name = name;
    r.path = path;
    r.isFolder = folder;
    return r;
}
// Data reports are built without name or path, so the tracker has to attribute the bytes to the
// item it saw start.
Report Data(unsigned bytes) {
    Report r;
    r.stage = DADEZ_STAGE_DATA;
    r.byteCount = bytes;
    return r;
}
Report Close(const wchar_t *name, const wchar_t *path) {
    Report r;
    r.stage = DADEZ_STAGE_END;
    r.name = name;
    r.path = path;
    return r;
}

// stops stands before tracker because members are initialized in declaration order and the tracker
// is handed the counter in its constructor. Tests change stops later and the tracker sees the new
// value at its next report or at finish().
struct Fixture {
    std::atomic<int> stops{0};
    ProgressTracker tracker;
    Fixture(Direction direction, Format format, std::vector<std::wstring> skip = {})
        : tracker(direction, format, L"C:\\src", std::move(skip), stops,
                  [](const std::wstring &, const std::wstring &path, uint64_t &size) {
                      // The made-up size depends on the path's length, so a test can work out the
                      // expected bytes without a real file.
                      size = path.size() * 100;
                      return !path.empty();
                  }) {}
};

TEST(ProgressTracker, StandardPackingCountsSourceBytesAndNamesItemsRelatively) {
    Fixture f(Direction::Pack, Format::Standard);
    Reaction start = f.tracker.onReport(First(L"C:\\src\\a\\b.txt", L"C:\\src\\a\\b.txt"));
    EXPECT_EQ(start.answer, DADEZ_PROGRESS_CONTINUE);
    EXPECT_EQ(start.event, Event::FileStarted);
    // When packing, items are named relative to the source folder C:\src given to the fixture, not
    // by the full path in the report.
    EXPECT_WEQ(start.item, L"a\\b.txt");
    EXPECT_EQ(f.tracker.onReport(Data(65536)).answer, DADEZ_PROGRESS_CONTINUE);
    EXPECT_EQ(f.tracker.onReport(Data(100)).event, Event::Progressed);
    EXPECT_EQ(f.tracker.onReport(Close(L"C:\\src\\a\\b.txt", L"C:\\src\\a\\b.txt")).event, Event::FileFinished);
    f.tracker.finish();
    EXPECT_EQ(f.tracker.files(), 1u);
    // 65536 + 100: in standard packing the data reports themselves are the source bytes.
    EXPECT_EQ(f.tracker.bytesDone(), 65636u);
    EXPECT_EQ(f.tracker.failed(), 0u);
}

TEST(ProgressTracker, KxPackingCountsTheSourceSizeNotTheCompressedData) {
    Fixture f(Direction::Pack, Format::Kx);
    const wchar_t *path = L"C:\\src\\x";  // size 8 * 100 by the fixture's sizeOf
    f.tracker.onReport(First(L"x", path));
    f.tracker.onReport(Data(17));
    // The 17 bytes are compressed output and would distort a count of source bytes. The file's 800
    // are added in one step when it closes.
    EXPECT_EQ(f.tracker.bytesDone(), 0u);
    f.tracker.onReport(Close(L"x", path));
    EXPECT_EQ(f.tracker.bytesDone(), 800u);
}

TEST(ProgressTracker, SkipPatternsAnswerTwoAtTheFirstReport) {
    Fixture pack(Direction::Pack, Format::Kx, {L"*.tmp", L"cache"});
    Reaction skipped = pack.tracker.onReport(First(L"a.tmp", L"C:\\src\\d\\a.tmp"));
    EXPECT_EQ(skipped.answer, DADEZ_PROGRESS_SKIP);
    EXPECT_EQ(skipped.event, Event::Skipped);
    // The reported name is just c, so the match with cache can only come from the path below the
    // source folder.
    EXPECT_EQ(pack.tracker.onReport(First(L"c", L"C:\\src\\cache\\c.bin")).answer, DADEZ_PROGRESS_SKIP);
    EXPECT_EQ(pack.tracker.onReport(First(L"k", L"C:\\src\\keep.txt")).answer, DADEZ_PROGRESS_CONTINUE);
    EXPECT_EQ(pack.tracker.skipped(), 2u);

    // Unpacking matches entry names; a folder entry can be skipped too.
    Fixture unpack(Direction::Unpack, Format::Standard, {L"cache"});
    // The entry name ends in a separator, yet the pattern cache must still match its last
    // component.
    EXPECT_EQ(unpack.tracker.onReport(First(L"top\\cache\\", L"D:\\out\\top\\cache", true)).answer,
              DADEZ_PROGRESS_SKIP);
    EXPECT_EQ(unpack.tracker.onReport(First(L"top\\cache\\x", L"D:\\out\\top\\cache\\x")).answer, DADEZ_PROGRESS_SKIP);
    Reaction folder = unpack.tracker.onReport(First(L"top\\", L"D:\\out\\top", true));
    EXPECT_EQ(folder.answer, DADEZ_PROGRESS_CONTINUE);
    EXPECT_EQ(folder.event, Event::FolderCreated);
    EXPECT_EQ(unpack.tracker.folders(), 1u);
}

TEST(ProgressTracker, AFileWithoutClosingReportCountsAsFailed) {
    Fixture f(Direction::Pack, Format::Standard);
    f.tracker.onReport(First(L"a", L"C:\\src\\locked.txt"));  // the writer could not open it
    // A new start while locked.txt is still open shows that it never closed, so it is recorded as
    // failed here. For last.txt no later report comes, and finish() has to do the same.
    f.tracker.onReport(First(L"b", L"C:\\src\\b.txt"));
    f.tracker.onReport(Close(L"b", L"C:\\src\\b.txt"));
    f.tracker.onReport(First(L"c", L"C:\\src\\last.txt"));  // and the last one neither
    f.tracker.finish();
    EXPECT_EQ(f.tracker.files(), 1u);
    // This one asserts because the next lines index the list, which would be out of range with
    // fewer items.
    ASSERT_EQ(f.tracker.failed(), 2u);
    EXPECT_WEQ(f.tracker.failedItems()[0], L"locked.txt");
    EXPECT_WEQ(f.tracker.failedItems()[1], L"last.txt");
}

TEST(ProgressTracker, FirstStopRequestLetsTheCurrentItemFinishAndStartsNoOther) {
    Fixture f(Direction::Pack, Format::Standard);
    f.tracker.onReport(First(L"a", L"C:\\src\\a"));
    f.stops = 1;  // Ctrl-C while a is being copied
    // One request does not interrupt data: stopping here would leave a half-copied item.
    EXPECT_EQ(f.tracker.onReport(Data(65536)).answer, DADEZ_PROGRESS_CONTINUE);
    f.tracker.onReport(Close(L"a", L"C:\\src\\a"));
    Reaction next = f.tracker.onReport(First(L"b", L"C:\\src\\b"));
    EXPECT_EQ(next.answer, DADEZ_PROGRESS_STOP);
    EXPECT_EQ(next.event, Event::StopNoticed);
    Reaction after = f.tracker.onReport(First(L"c", L"C:\\src\\c"));
    EXPECT_EQ(after.answer, DADEZ_PROGRESS_STOP);
    EXPECT_EQ(after.event, Event::None);  // said once
    f.tracker.finish();
    EXPECT_TRUE(f.tracker.stopped());
    EXPECT_EQ(f.tracker.files(), 1u);
    // b and c were both refused at their first report. They count as not started rather than
    // failed, although neither has a closing report.
    EXPECT_EQ(f.tracker.notStarted(), 2u);
    EXPECT_EQ(f.tracker.failed(), 0u);
}

TEST(ProgressTracker, SecondStopRequestEndsTheCurrentItemsData) {
    Fixture f(Direction::Unpack, Format::Kx);
    f.tracker.onReport(First(L"big.bin", L"D:\\out\\big.bin"));
    f.stops = 2;
    // With two requests even a data report is answered with stop, so the open item is cut and
    // remembered by name.
    Reaction cut = f.tracker.onReport(Data(65536));
    EXPECT_EQ(cut.answer, DADEZ_PROGRESS_STOP);
    EXPECT_EQ(cut.event, Event::CutShort);
    EXPECT_WEQ(cut.item, L"big.bin");
    // The close still arrives after the cut. It must not turn the partial file into a finished
    // one, so files stays 0 and the cut item counts as failed.
    f.tracker.onReport(Close(L"big.bin", L"D:\\out\\big.bin"));
    f.tracker.finish();
    EXPECT_TRUE(f.tracker.stopped());
    EXPECT_EQ(f.tracker.files(), 0u);
    EXPECT_WEQ(f.tracker.cutItem(), L"big.bin");
    EXPECT_EQ(f.tracker.failed(), 1u);
}

TEST(ProgressTracker, APressThatNoReportAnsweredStillStopsTheCall) {
    Fixture f(Direction::Pack, Format::Kx);
    f.tracker.onReport(First(L"C:\\src\\last", L"C:\\src\\last"));
    EXPECT_TRUE(f.tracker.awaitingData());  // being compressed: no data yet
    f.tracker.onReport(Data(100));
    EXPECT_FALSE(f.tracker.awaitingData());
    f.stops = 1;  // after the last file's first report: no report answers it
    f.tracker.onReport(Close(L"C:\\src\\last", L"C:\\src\\last"));
    // Closing a file does not look at the request, so only finish() can notice it. The file itself
    // is complete and still counts.
    EXPECT_FALSE(f.tracker.stopped());
    f.tracker.finish();
    EXPECT_TRUE(f.tracker.stopped());
    EXPECT_EQ(f.tracker.files(), 1u);
}

TEST(ProgressTracker, OnlyPassesOverEntriesItDoesNotTakeWithoutAWord) {
    Fixture f(Direction::Unpack, Format::Standard, {L"*.tmp"});
    // The predicate gets the entry name and the folder flag. Here it takes every folder, and files
    // whose names begin with doc.
    f.tracker.takeOnly([](const std::wstring &name, bool isFolder) { return isFolder || name.find(L"doc") == 0; });
    Reaction taken = f.tracker.onReport(First(L"doc\\a.txt", L"D:\\out\\doc\\a.txt"));
    EXPECT_EQ(taken.answer, DADEZ_PROGRESS_CONTINUE);
    EXPECT_EQ(taken.event, Event::FileStarted);
    f.tracker.onReport(Close(L"doc\\a.txt", L"D:\\out\\doc\\a.txt"));
    Reaction passed = f.tracker.onReport(First(L"src\\b.txt", L"D:\\out\\src\\b.txt"));
    EXPECT_EQ(passed.answer, DADEZ_PROGRESS_SKIP);
    EXPECT_EQ(passed.event, Event::None);
    // An entry the predicate takes still goes through the skip patterns, and unlike one not taken
    // it is announced as skipped.
    EXPECT_EQ(f.tracker.onReport(First(L"doc\\x.tmp", L"D:\\out\\doc\\x.tmp")).event, Event::Skipped);
    EXPECT_EQ(f.tracker.onReport(First(L"doc\\", L"D:\\out\\doc", true)).event, Event::FolderCreated);
    f.stops = 1;  // a stop wins over both
    EXPECT_EQ(f.tracker.onReport(First(L"src\\c.txt", L"D:\\out\\src\\c.txt")).answer, DADEZ_PROGRESS_STOP);
    f.tracker.finish();
    EXPECT_EQ(f.tracker.files(), 1u);
    // Only src\b.txt counts. src\c.txt fails the predicate too, but the stop answered it first.
    EXPECT_EQ(f.tracker.notTaken(), 1u);
    EXPECT_EQ(f.tracker.skipped(), 1u);
    EXPECT_EQ(f.tracker.folders(), 1u);
}

TEST(ProgressTracker, UnpackingCountsDecodedBytesAndEntryNames) {
    Fixture f(Direction::Unpack, Format::Kx);
    Reaction start = f.tracker.onReport(First(L"d\\Überblick.txt", L"D:\\out\\d\\Überblick.txt"));
    EXPECT_WEQ(start.item, L"d\\Überblick.txt");
    f.tracker.onReport(Data(0));  // a decoding pass may produce nothing
    f.tracker.onReport(Data(4000));
    f.tracker.onReport(Close(L"d\\Überblick.txt", L"D:\\out\\d\\Überblick.txt"));
    EXPECT_EQ(f.tracker.bytesDone(), 4000u);
    EXPECT_EQ(f.tracker.files(), 1u);
}

TEST(ProgressTracker, AFailureRecordWhileAnItemIsOpenMakesItFailEvenWhenItCloses) {
    for (Direction direction : {Direction::Pack, Direction::Unpack}) {
        Fixture f(direction, Format::Standard);
        f.tracker.onReport(First(L"C:\\src\\a.txt", L"C:\\src\\a.txt"));
        f.tracker.onReport(Data(100));
        f.tracker.onReport(Close(L"C:\\src\\a.txt", L"C:\\src\\a.txt"));
        f.tracker.onReport(First(L"C:\\src\\b.txt", L"C:\\src\\b.txt"));
        f.tracker.onReport(Data(70));
        // The record must come between the start and the close to be charged to b.txt, since it
        // carries no name itself.
        f.tracker.onFailureRecord();  // a write that failed, a CRC-32 that did not match
        EXPECT_EQ(f.tracker.onReport(Close(L"C:\\src\\b.txt", L"C:\\src\\b.txt")).event, Event::None);
        f.tracker.finish();
        EXPECT_EQ(f.tracker.files(), 1u);
        EXPECT_EQ(f.tracker.failed(), 1u);
        EXPECT_EQ(f.tracker.bytesDone(), 100u);  // the failed file's bytes are not counted as done
        // Packing strips the source folder from the path, while unpacking uses the reported name
        // as it stands, even when it looks like a full path. completed() and failedItems() use the
        // same names.
        std::wstring a = direction == Direction::Pack ? L"a.txt" : L"C:\\src\\a.txt";
        std::wstring b = direction == Direction::Pack ? L"b.txt" : L"C:\\src\\b.txt";
        EXPECT_TRUE(f.tracker.completed(a));
        EXPECT_TRUE(f.tracker.completed(direction == Direction::Pack ? L"A.TXT" : L"c:\\SRC\\A.txt"));
        EXPECT_FALSE(f.tracker.completed(b));
        ASSERT_EQ(f.tracker.failedItems().size(), 1u);
        EXPECT_WEQ(f.tracker.failedItems()[0], b);
    }
}

TEST(ProgressTracker, AFailedExtractionBlamesTheLastClosedEntryOnlyWhenNothingCameAfterIt) {
    {   // A silent failure right after the entry's close: that entry did not come through.
        Fixture f(Direction::Unpack, Format::Kx);
        f.tracker.onReport(First(L"a.txt", L"D:\\out\\a.txt"));
        f.tracker.onReport(Data(10));
        f.tracker.onReport(Close(L"a.txt", L"D:\\out\\a.txt"));
        f.tracker.onReport(First(L"b.txt", L"D:\\out\\b.txt"));
        f.tracker.onReport(Data(20));
        f.tracker.onReport(Close(L"b.txt", L"D:\\out\\b.txt"));
        // Both entries had closed normally, so this call takes the last one back: files drops from
        // 2 to 1, bytes from 30 to 10, and b.txt moves to the failed items.
        f.tracker.onExtractionFailed();
        f.tracker.finish();
        EXPECT_EQ(f.tracker.files(), 1u);
        EXPECT_EQ(f.tracker.bytesDone(), 10u);
        ASSERT_EQ(f.tracker.failedItems().size(), 1u);
        EXPECT_WEQ(f.tracker.failedItems()[0], L"b.txt");
    }
    {   // A record after the close: a later entry, refused before its first report, failed.
        Fixture f(Direction::Unpack, Format::Kx);
        f.tracker.onReport(First(L"a.txt", L"D:\\out\\a.txt"));
        f.tracker.onReport(Close(L"a.txt", L"D:\\out\\a.txt"));
        // The record comes while no item is open, so it fails nothing by itself. It does explain
        // the failed call that follows, which keeps a.txt from being blamed.
        f.tracker.onFailureRecord();
        f.tracker.onExtractionFailed();
        EXPECT_EQ(f.tracker.files(), 1u);
        EXPECT_EQ(f.tracker.failed(), 0u);
    }
    {   // Packing: the writers go on past failures; a failed call blames no file by itself.
        Fixture f(Direction::Pack, Format::Standard);
        f.tracker.onReport(First(L"C:\\src\\a.txt", L"C:\\src\\a.txt"));
        f.tracker.onReport(Close(L"C:\\src\\a.txt", L"C:\\src\\a.txt"));
        f.tracker.onExtractionFailed();
        EXPECT_EQ(f.tracker.files(), 1u);
    }
}

TEST(ProgressTracker, FilesTheSurveyFoundThatWereNeitherPackedNorNamedAreUnreported) {
    Fixture f(Direction::Pack, Format::Kx);
    f.tracker.onReport(First(L"C:\\src\\a.txt", L"C:\\src\\a.txt"));
    f.tracker.onReport(Close(L"C:\\src\\a.txt", L"C:\\src\\a.txt"));
    f.tracker.onReport(First(L"C:\\src\\b.txt", L"C:\\src\\b.txt"));  // no close: failed, named
    f.tracker.finish();
    // a.txt was packed and b.txt is already among the failed items, matched without regard to case
    // as B.TXT. Only names in neither group are returned, in the order given.
    std::vector<std::wstring> missing =
        f.tracker.unreported({L"a.txt", L"B.TXT", L"deep\\c.txt", L"d.txt"});
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_WEQ(missing[0], L"deep\\c.txt");
    EXPECT_WEQ(missing[1], L"d.txt");
    EXPECT_TRUE(f.tracker.unreported({L"A.txt"}).empty());
}

}  // namespace
