// The standard writer's path and name rules, its copy loop, and how the
// extractor judges the end of an entry's data.
#include <string>
#include <vector>

#include "pack/WriterPaths.h"
#include "standard/EntryDataCopy.h"
#include "standard/SourceCopy.h"
#include "TestSupport.h"

namespace {

using WriterPaths::NameRule;

// An absolute path must begin with the base, which is then cut off: "c:\DATA\x.txt" loses the 8
// characters of "C:\Data\" and leaves "x.txt". The base ends in a separator, which is why
// "C:\Datax" does not count as inside. A relative path is kept but for one leading ".\".
TEST(WriterPaths, EntryNamesFollowThePathAsGiven) {
    const std::wstring base = L"C:\\Data\\";
    struct {
        const wchar_t *path;
        NameRule rule;
        const wchar_t *name;
    } cases[] = {
        {L"c:\\DATA\\x.txt", NameRule::Accepted, L"x.txt"},          // letters without regard to case
        {L"C:\\Data\\photos\\2019\\b.jpg", NameRule::Accepted, L"photos\\2019\\b.jpg"},
        {L".\\x.txt", NameRule::Accepted, L"x.txt"},                 // one leading ".\" goes
        {L".\\.\\x.txt", NameRule::Accepted, L".\\x.txt"},           // only one
        {L"sub\\x.txt", NameRule::Accepted, L"sub\\x.txt"},
        {L"..\\x.txt", NameRule::ParentPrefix, L""},
        {L"C:\\Other\\x.txt", NameRule::Outside, L""},
        {L"C:\\Datax\\x.txt", NameRule::Outside, L""},
        {L"C:\\D\u00C4TA\\x.txt", NameRule::Outside, L""},            // only A-Z fold
        {L"\\\\server\\share\\x.txt", NameRule::Outside, L""},        // a network path is absolute
        {L"C:\\Data\\", NameRule::Empty, L""},
        {L"C:\\Data\\a\\..\\..\\x.txt", NameRule::DotDotComponent, L""},
        {L"a\\..\\..\\x.txt", NameRule::DotDotComponent, L""},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that a refusal has to clear the name; a caller can then never go on
        // with the name of an earlier path.
        std::wstring name = L"stale";
        EXPECT_EQ(static_cast<int>(WriterPaths::EntryNameFor(base, c.path, name)), static_cast<int>(c.rule))
            << test::Narrow(c.path);
        EXPECT_WEQ(name, c.name);
    }
}

TEST(WriterPaths, NamesPastTheSystemsLimitsAreRefusedNotCut) {
    std::wstring name;
    // 255 + 1 + 255 = 511 characters, still accepted. One more makes the whole 512 and its last
    // component 256, so the refusal below does not tell which of the two was too long.
    std::wstring fits = std::wstring(255, L'n') + L"\\" + std::wstring(255, L'n');
    EXPECT_EQ(WriterPaths::EntryNameFor(L"C:\\Data\\", fits, name), NameRule::Accepted);
    EXPECT_WEQ(name, fits);
    EXPECT_EQ(WriterPaths::EntryNameFor(L"C:\\Data\\", fits + L"n", name), NameRule::TooLong);
    EXPECT_TRUE(name.empty());
}

TEST(WriterPaths, ResolvingFoldersAndChildren) {
    const std::wstring base = L"C:\\Data\\";
    EXPECT_WEQ(WriterPaths::Resolve(base, L"photos"), L"C:\\Data\\photos");
    EXPECT_WEQ(WriterPaths::Resolve(base, L"D:\\x"), L"D:\\x");
    EXPECT_WEQ(WriterPaths::Resolve(base, L"\\\\server\\share"), L"\\\\server\\share");
    // The trailing separator stays, so the result can serve as a base for EntryNameFor and
    // Resolve.
    EXPECT_WEQ(WriterPaths::FolderOf(L"C:\\data\\photos.zip"), L"C:\\data\\");
    // Child adds a separator only where the folder lacks one, as this line and the next show.
    EXPECT_WEQ(WriterPaths::Child(L"C:\\data", L"a"), L"C:\\data\\a");
    EXPECT_WEQ(WriterPaths::Child(L"C:\\data\\", L"*.*"), L"C:\\data\\*.*");

    // A leading dot is what counts; a dot in the middle or at the end does not leave a name out.
    for (const wchar_t *name : {L".", L"..", L".git", L".gitignore", L".a.b"})
        EXPECT_TRUE(WriterPaths::IsLeftOut(name)) << test::Narrow(name);
    for (const wchar_t *name : {L"photos.2019", L"a.", L"git"})
        EXPECT_FALSE(WriterPaths::IsLeftOut(name)) << test::Narrow(name);
}

// A scripted source for the writer's copy loop.
struct FakeCopy {
    std::vector<unsigned> reads;  // sizes delivered by successive reads
    // The default is an index no read reaches, so no read fails unless a test asks for it.
    size_t failAtRead = SIZE_MAX; // this read fails
    int writeStatus = 0;
    int stopAtReport = -1;        // answer non-zero at this report
    size_t readCalls = 0;
    std::vector<unsigned> written, reported;

    // Runs the real loop with three scripted steps: read, write, report. Only lengths are
    // recorded; the contents of the buffer play no part.
    int run() {
        std::vector<char> buffer(SourceCopy::kChunkBytes);
        return SourceCopy::CopyChunks(
            buffer.data(),
            [this](char *, unsigned capacity, unsigned &got) {
                size_t i = readCalls++;
                if (i == failAtRead) return false;
                // Past the end of the script a read succeeds with 0 bytes, which is how the loop
                // learns that the data has ended. A scripted size above the capacity counts as a
                // failed read.
                got = i < reads.size() ? reads[i] : 0;
                return got <= capacity;
            },
            [this](const char *, unsigned length) {
                written.push_back(length);
                return writeStatus;
            },
            [this](unsigned length) {
                reported.push_back(length);
                // The current length has already been added, so size() - 1 is the zero-based
                // number of this report; the default of -1 never matches.
                return static_cast<int>(reported.size()) - 1 == stopAtReport ? DADEZ_PROGRESS_STOP
                                                                              : DADEZ_PROGRESS_CONTINUE;
            });
    }
};

TEST(SourceCopy, ChunksAreWrittenAndReportedUntilTheEnd) {
    FakeCopy copy;
    // The sizes add up to 100000 bytes, with a last chunk shorter than the buffer. The read of 0
    // bytes after it is neither written nor reported.
    copy.reads = {65536, 34464};
    EXPECT_EQ(copy.run(), 0);
    EXPECT_EQ(copy.written, (std::vector<unsigned>{65536, 34464}));
    EXPECT_EQ(copy.reported, (std::vector<unsigned>{65536, 34464}));

    FakeCopy empty;
    EXPECT_EQ(empty.run(), 0);
    EXPECT_TRUE(empty.reported.empty());
}

TEST(SourceCopy, AFailedReadFailsTheEntryInsteadOfEndingIt) {
    FakeCopy copy;
    copy.reads = {65536, 65536, 100};
    // The second read fails, so the third is never tried. Taken for the end of the data, it would
    // leave a cut entry that looks complete.
    copy.failAtRead = 1;
    EXPECT_EQ(copy.run(), SourceCopy::kFailed);
    EXPECT_EQ(copy.written, (std::vector<unsigned>{65536}));
}

TEST(SourceCopy, StopAnswerAndWriteFailureEndTheCopyAfterTheirReport) {
    FakeCopy stopped;
    stopped.reads = {65536, 65536, 65536};
    // Stops at the first report, which follows the write of that chunk, hence exactly one chunk
    // written.
    stopped.stopAtReport = 0;
    EXPECT_EQ(stopped.run(), SourceCopy::kFailed);
    EXPECT_EQ(stopped.written.size(), 1u);

    FakeCopy refused;
    refused.reads = {10, 10};
    // An arbitrary non-zero status, which must come back unchanged rather than as kFailed.
    refused.writeStatus = -104;
    EXPECT_EQ(refused.run(), -104);
    EXPECT_EQ(refused.reported, (std::vector<unsigned>{10}));  // the chunk is still reported
}

// A wrong size is told from the byte counts alone, and the close result matters once they agree.
// The declared size has 32 bits, so just the low half of the delivered count is compared:
// 0x100000010 against 0x10 is complete.
TEST(EntryDataCopy, TheEndOfTheDataIsJudgedBySizeThenCrc) {
    using EntryDataCopy::Outcome;
    struct {
        unsigned long long delivered;
        unsigned long declared;
        int closeResult;
        Outcome outcome;
    } cases[] = {
        {100000, 100000, UNZ_OK, Outcome::Complete},
        {0, 0, UNZ_OK, Outcome::Complete},
        {100000, 100000, UNZ_CRCERROR, Outcome::CrcMismatch},
        {65536, 100000, UNZ_OK, Outcome::EndsEarly},
        {0, 5, UNZ_OK, Outcome::EndsEarly},
        {0x100000010ull, 0x10, UNZ_OK, Outcome::Complete},  // a ZIP64 size's low 32 bits
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int>(EntryDataCopy::JudgeEnd(c.delivered, c.declared, c.closeResult)),
                  static_cast<int>(c.outcome))
            << c.delivered << " of " << c.declared;

    EXPECT_EQ(EntryDataCopy::JudgeReadError(UNZ_ERRNO), Outcome::ArchiveUnreadable);
    EXPECT_EQ(EntryDataCopy::JudgeReadError(Z_DATA_ERROR), Outcome::DataDamaged);
    // A stop is the caller's wish, not a fault of the data, so there is no text for it.
    EXPECT_EQ(EntryDataCopy::DescribeDataFault(Outcome::Stopped), nullptr);
    EXPECT_NE(EntryDataCopy::DescribeDataFault(Outcome::CrcMismatch), nullptr);
}

}  // namespace
