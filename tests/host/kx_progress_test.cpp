// Progress reports and their answers in mode 1, packing and unpacking.
#include "kx_host_support.h"

namespace {

using test::ProgressScript;
using test::RecordingProgress;
using test::Report;
using test::TempDir;

// Packs or unpacks small trees while a ProgressScript records the reports and answers them through
// a function the test picks, then checks the order of the reports and what the answers did to the
// archive or the extracted files. script.tag hands such a function its parameter, or lets it keep
// state between reports. The packing tests that leave something out unpack the archive to see the
// effect; the unpacking tests start from Chain, whose fixed entry order lets a report be addressed
// by its index. OfStage returns pointers into script.reports, so use them only once the call has
// returned and the vector no longer grows.
std::vector<const Report *> OfStage(const ProgressScript &script, int stage) {
    std::vector<const Report *> out;
    for (const Report &r : script.reports)
        if (r.stage == stage) out.push_back(&r);
    return out;
}

// Every report of one call: right context, names only outside stage 2.
void ExpectWellFormed(const ProgressScript &script) {
    for (const Report &r : script.reports) {
        // The context must come back as the very pointer given to the call; the answer functions
        // get their script from there.
        EXPECT_EQ(r.context, &script);
        EXPECT_EQ(r.nameSet, r.stage != DADEZ_STAGE_DATA);
        EXPECT_EQ(r.pathSet, r.stage != DADEZ_STAGE_DATA);
        if (r.stage != DADEZ_STAGE_DATA) {
            EXPECT_EQ(r.byteCount, 0u);
        }
    }
}

TEST(KxPackProgress, EachFileGetsStageOneChunksOfStoredDataAndStageThree) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\noise.bin", test::NoiseBytes(200000)));
    ProgressScript script;
    ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx", RecordingProgress, &script), 0);
    ExpectWellFormed(script);
    // Noise does not shrink, so 200000 bytes make three full chunks of 65536 (196608) and a
    // shorter fourth: four data reports plus the start and the end give six. It also keeps front()
    // and back() off an empty vector.
    ASSERT_GE(script.reports.size(), 6u);
    const Report &first = script.reports.front(), &last = script.reports.back();
    EXPECT_EQ(first.stage, DADEZ_STAGE_START);
    // While packing, name and path are both the full source path; while unpacking, the name is
    // relative to the archive.
    EXPECT_WEQ(first.name, dir / L"src\\noise.bin");
    EXPECT_WEQ(first.path, dir / L"src\\noise.bin");
    EXPECT_EQ(last.stage, DADEZ_STAGE_END);
    EXPECT_WEQ(last.name, first.name);
    uint64_t stored = 0;
    for (size_t i = 1; i + 1 < script.reports.size(); ++i) {
        const Report &r = script.reports[i];
        ASSERT_EQ(r.stage, DADEZ_STAGE_DATA);
        // The last data report sits at size - 2 and may be short. With six reports, indices 1 to 3
        // must be full and index 4 is exempt.
        if (i + 2 < script.reports.size()) {
            EXPECT_EQ(r.byteCount, 65536u);
        }
        stored += r.byteCount;
        EXPECT_FALSE(r.isFolder);
    }
    // Stored entry data of noise: the source plus copy-chunk headers and the property byte.
    EXPECT_GT(stored, 200000u);
    EXPECT_LT(stored, 200000u + 200);
}

// Gives script.tag as the answer to each start report, so one function serves both the stop and
// the skip.
int AnswerAtStageOne(const Report &r, ProgressScript &script) {
    return r.stage == DADEZ_STAGE_START ? script.tag : DADEZ_PROGRESS_CONTINUE;
}

TEST(KxPackProgress, StopsAndSkipsAtStageOneLeaveFilesOutAndTheWalkGoesOn) {
    for (int answer : {DADEZ_PROGRESS_STOP, DADEZ_PROGRESS_SKIP}) {
        TempDir dir;
        ASSERT_TRUE(dir.file(L"src\\sub\\a.txt", "a"));
        ASSERT_TRUE(dir.file(L"src\\b.txt", "b"));
        ProgressScript script;
        script.answer = AnswerAtStageOne;
        script.tag = answer;
        ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx", RecordingProgress, &script), 0);
        // Two start reports show that the first answer, even a stop, did not end the walk. The
        // folder sub adds none: packing asks about files only.
        EXPECT_EQ(OfStage(script, DADEZ_STAGE_START).size(), 2u);
        EXPECT_TRUE(OfStage(script, DADEZ_STAGE_DATA).empty());
        EXPECT_TRUE(OfStage(script, DADEZ_STAGE_END).empty());
        ASSERT_EQ(kxhost::Unpack(dir / L"a.kx", dir / L"out"), 0);  // the folder entry remains
        auto tree = kxhost::Tree(dir / L"out");
        ASSERT_EQ(tree.size(), 1u) << "answer " << answer;
        EXPECT_TRUE(tree[L"sub"].isFolder);
    }
}

// The search covers the full source path, so a folder with "skipped" in its name would leave out
// its files too.
int SkipNamed(const Report &r, ProgressScript &) {
    return r.stage == DADEZ_STAGE_START && r.name.find(L"skipped") != std::wstring::npos ? DADEZ_PROGRESS_SKIP
                                                                                          : DADEZ_PROGRESS_CONTINUE;
}

TEST(KxPackProgress, ASkipForOneFileLeavesOnlyThatFileOut) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\kept1.txt", "1"));
    ASSERT_TRUE(dir.file(L"src\\skipped.txt", "2"));
    ASSERT_TRUE(dir.file(L"src\\kept2.txt", "3"));
    ProgressScript script;
    script.answer = SkipNamed;
    ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx", RecordingProgress, &script), 0);
    ASSERT_EQ(kxhost::Unpack(dir / L"a.kx", dir / L"out"), 0);
    auto tree = kxhost::Tree(dir / L"out");
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[L"kept1.txt"].bytes, "1");
    EXPECT_EQ(tree[L"kept2.txt"].bytes, "3");
}

int StopFirstChunkOfBig(const Report &r, ProgressScript &script) {
    // Data reports carry no name, so the start report leaves a flag in tag for them: 1 for a path
    // with "big", 0 for the next file, which clears it again.
    if (r.stage == DADEZ_STAGE_START) script.tag = r.name.find(L"big") != std::wstring::npos;
    // Any answer but DADEZ_PROGRESS_CONTINUE stops the data, 5 (none of the named answers) too.
    return r.stage == DADEZ_STAGE_DATA && script.tag ? 5 : DADEZ_PROGRESS_CONTINUE;
}

TEST(KxPackProgress, AStopAtStageTwoKeepsOneChunkAndThatEntryThenFailsToExtract) {
    TempDir dir;
    // Uncut, 300000 bytes of noise would take at least five data reports, so a single one proves
    // the stop took effect.
    ASSERT_TRUE(dir.file(L"src\\big\\big.bin", test::NoiseBytes(300000)));
    ASSERT_TRUE(dir.file(L"src\\small.txt", "small"));
    ProgressScript script;
    script.answer = StopFirstChunkOfBig;
    ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx", RecordingProgress, &script), 0);

    // big.bin: stage 1, one stage 2, stage 3; small.txt complete.
    std::vector<int> bigStages;
    bool inBig = false;
    for (const Report &r : script.reports) {
        // Only start and end reports are named; data reports in between belong to the file named
        // last, so inBig keeps its value across them.
        if (r.stage != DADEZ_STAGE_DATA) inBig = r.name.find(L"big.bin") != std::wstring::npos;
        if (inBig) bigStages.push_back(r.stage);
    }
    EXPECT_EQ(bigStages, (std::vector<int>{DADEZ_STAGE_START, DADEZ_STAGE_DATA, DADEZ_STAGE_END}));
    // The cut file gets its end report like the complete one, so stage 3 alone does not tell a
    // host that the data is whole.
    EXPECT_EQ(OfStage(script, DADEZ_STAGE_END).size(), 2u);

    // The cut entry holds no end byte: its extraction fails and leaves no file.
    EXPECT_EQ(kxhost::Unpack(dir / L"a.kx", dir / L"out"), 1);
    EXPECT_FALSE(test::Exists(dir / L"out\\big\\big.bin"));
}

// An archive whose entries come in a known order: d\, d\f.txt.
struct Chain {
    // The source holds one folder with one file, which leaves the walk no choice of order. The
    // content is set before the constructor's body writes it to disk.
    TempDir dir;
    std::string content = test::NoiseBytes(150000, 11);
    Chain() {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(dir.file(L"src\\d\\f.txt", content));
        EXPECT_EQ(kxhost::Pack(dir / L"src", dir / L"c.kx"), 0);
    }
    std::wstring archive() const { return dir / L"c.kx"; }
    std::wstring out() const { return dir / L"out"; }
};

TEST(KxUnpackProgress, FolderOnceWithStageThreeFileWithOneTwoAndThree) {
    Chain chain;
    ProgressScript script;
    ASSERT_EQ(kxhost::Unpack(chain.archive(), chain.out(), RecordingProgress, &script), 0);
    ExpectWellFormed(script);
    // The least that can come: the folder's end, the file's start, one data report and the file's
    // end.
    ASSERT_GE(script.reports.size(), 4u);
    const Report &folder = script.reports[0];
    // A folder is reported once, after the fact, and its name and path keep the trailing
    // backslash.
    EXPECT_EQ(folder.stage, DADEZ_STAGE_END);
    EXPECT_TRUE(folder.isFolder);
    EXPECT_WEQ(folder.name, L"d\\");
    EXPECT_WEQ(folder.path, chain.out() + L"\\d\\");
    const Report &file = script.reports[1];
    EXPECT_EQ(file.stage, DADEZ_STAGE_START);
    EXPECT_FALSE(file.isFolder);
    EXPECT_WEQ(file.name, L"d\\f.txt");
    EXPECT_WEQ(file.path, chain.out() + L"\\d\\f.txt");
    uint64_t decoded = 0;
    for (size_t i = 2; i + 1 < script.reports.size(); ++i) {
        ASSERT_EQ(script.reports[i].stage, DADEZ_STAGE_DATA);
        decoded += script.reports[i].byteCount;
    }
    // Unpacking counts decoded bytes, so the sum is exactly the content's size, with no allowance
    // for headers as in packing.
    EXPECT_EQ(decoded, chain.content.size());
    EXPECT_EQ(script.reports.back().stage, DADEZ_STAGE_END);
    EXPECT_WEQ(script.reports.back().path, file.path);
}

// tag = (report index << 8) | (answer + 128); the index counts every report,
// the current one being the last recorded.
int AnswerAtReport(const Report &, ProgressScript &script) {
    int index = static_cast<int>(script.reports.size()) - 1;
    // The 128 keeps negative answers clear of the index bits, so answers must lie in -128 to 127.
    // Answer -1 at report 1 is stored as 256 + 127 = 383; 383 >> 8 gives 1, and 127 - 128 gives -1
    // again.
    return index == (script.tag >> 8) ? (script.tag & 0xFF) - 128 : DADEZ_PROGRESS_CONTINUE;
}

struct AnswerCase {
    const char *what;
    int reportIndex;
    int answer;
    int result;
    // True only if the file exists with its full content; a missing and an empty file both count
    // as false.
    bool fileWritten;
};

TEST(KxUnpackProgress, AnswersAtTheFirstReportsAndDuringTheData) {
    // In a Chain, report 0 is the folder's end, 1 the file's start and 2 its first data report.
    const AnswerCase cases[] = {
        {"a stop at the second entry stops the extraction", 1, DADEZ_PROGRESS_STOP, 1, false},
        {"a skip at the folder skips nothing that exists already", 0, DADEZ_PROGRESS_SKIP, 0, true},
        {"a skip at the file skips it", 1, DADEZ_PROGRESS_SKIP, 0, false},
        {"-1, out of range, at the file is like a continue", 1, -1, 0, true},
        {"3, out of range, at the folder is like a continue", 0, 3, 0, true},
        {"a stop during the data fails the entry", 2, DADEZ_PROGRESS_STOP, 1, false},
    };
    for (const AnswerCase &c : cases) {
        // A new archive and output folder for each case, so a file extracted by an earlier one
        // cannot pass for this one's.
        Chain chain;
        ProgressScript script;
        script.answer = AnswerAtReport;
        script.tag = (c.reportIndex << 8) | (c.answer + 128);
        EXPECT_EQ(kxhost::Unpack(chain.archive(), chain.out(), RecordingProgress, &script), c.result)
            << c.what;
        // Holds for the stops too: the folder's entry comes first and has been carried out before
        // the earliest stop, at report 1.
        EXPECT_TRUE(test::IsFolder(chain.out() + L"\\d")) << c.what;
        std::string bytes;
        bool exists = test::ReadFileBytes(chain.out() + L"\\d\\f.txt", bytes);
        EXPECT_EQ(exists && bytes == chain.content, c.fileWritten) << c.what;
        if (c.reportIndex == 2) {
            // Stopped during the data: stage 3 follows and the file stays empty.
            EXPECT_EQ(script.reports.back().stage, DADEZ_STAGE_END) << c.what;
            // A host that stops here finds an empty file, whereas extracting an entry cut while
            // packing leaves none.
            EXPECT_TRUE(exists && bytes.empty()) << c.what;
        }
    }
}

}  // namespace
