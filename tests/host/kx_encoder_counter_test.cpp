// The encoders' counter (the DLL's ordinal 65), read as dadez.exe reads it
// while a KX pack compresses: source bytes consumed, the sizes of the inputs
// begun, the encodings running. It moves while files are compressed, counts
// each file's bytes by the time its data is stored, and is at rest (nothing
// running, nothing left to consume) once the call has returned.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WorkCounters.h"

namespace {

using test::BaseName;
using test::Dll;
using test::EncoderCounters;
using test::ReadEncoderCounters;
using test::TempDir;
using test::ThreadSetting;

// One reading against the one taken before the call.
struct Moved {
    unsigned long long consumed = 0, total = 0;
    long running = 0;
};

Moved Since(const EncoderCounters &before, const EncoderCounters &now) {
    Moved moved;
    moved.consumed = now.consumed - before.consumed;
    moved.total = now.total - before.total;
    moved.running = now.running;
    return moved;
}

struct Watch {
    EncoderCounters before;
    std::map<std::wstring, unsigned long long> sizes;  // by file name
    // At each file's first data report: the counter, and the bytes of the
    // files whose data had been reported by then (that one's included).
    std::vector<Moved> atData;
    std::vector<unsigned long long> storedBytes;
    unsigned long long stored = 0;
    bool inData = false;
    // Every reading in order, for the counter's monotony.
    std::vector<EncoderCounters> readings;
    // Held at the second stage-1 report until the counter moved (or a bound
    // passed): workers start at the first file's turn.
    bool holdAtSecond = false;
    int starts = 0;
    bool held = false;
    std::wstring heldAt;
    Moved seenWhileHeld;
    unsigned long long storedWhenHeld = 0;
    bool seenMidway = false;  // a reading with an encoding running and bytes still to consume
};

int __cdecl Watching(ProgressRecord *record) {
    Watch &watch = *static_cast<Watch *>(record->context);
    watch.readings.push_back(ReadEncoderCounters());
    if (record->stage == DADEZ_STAGE_START && watch.holdAtSecond && ++watch.starts == 2) {
        watch.held = true;
        watch.heldAt = BaseName(record->itemPath ? record->itemPath : L"");
        watch.storedWhenHeld = watch.stored;
        // The calling thread is held here, the workers are not: the one that
        // took the large file ahead of its turn goes on compressing it.
        for (int waited = 0; waited < 120000; waited += 1) {
            Moved moved = Since(watch.before, ReadEncoderCounters());
            if (moved.running > 0 && moved.consumed < moved.total) watch.seenMidway = true;
            // More than the files whose turns have come: one not yet at its turn.
            if (moved.consumed > watch.stored) {
                watch.seenWhileHeld = moved;
                break;
            }
            Sleep(1);
        }
    }
    if (record->stage == DADEZ_STAGE_START) {
        watch.inData = false;
        std::wstring name = BaseName(record->itemPath ? record->itemPath : L"");
        watch.stored += watch.sizes[name];
    }
    if (record->stage == DADEZ_STAGE_DATA && !watch.inData) {
        watch.inData = true;
        watch.atData.push_back(Since(watch.before, watch.readings.back()));
        watch.storedBytes.push_back(watch.stored);
    }
    return DADEZ_PROGRESS_CONTINUE;
}

void ExpectMonotonic(const std::vector<EncoderCounters> &readings) {
    for (size_t i = 1; i < readings.size(); ++i) {
        EXPECT_GE(readings[i].consumed, readings[i - 1].consumed) << "reading " << i;
        EXPECT_GE(readings[i].busyMilliseconds, readings[i - 1].busyMilliseconds) << "reading " << i;
        EXPECT_LE(readings[i].consumed, readings[i].total) << "reading " << i;
    }
}

TEST(KxEncoderCounter, CountsEveryFileByTheTimeItsDataIsStoredAndRestsAfterTheCall) {
    ASSERT_TRUE(Dll().loaded());
    ASSERT_TRUE(ReadEncoderCounters().read);
    TempDir dir;
    const std::map<std::wstring, std::string> files = {
        {L"big.txt", test::TextBytes(3u << 20, 3)},
        {L"small.txt", test::TextBytes(40000, 4)},
        {L"noise.bin", test::NoiseBytes(1300000, 5)},
        {L"empty.txt", std::string()},
    };
    unsigned long long all = 0;
    Watch prototype;
    for (const auto &file : files) {
        ASSERT_TRUE(dir.file(L"tree\\" + std::wstring(file.first == L"big.txt" ? L"a\\" : L"b\\") + file.first,
                             file.second));
        prototype.sizes[file.first] = file.second.size();
        all += file.second.size();
    }
    // One thread: every file is compressed at its turn, after its first
    // report and before its data. More: workers compress ahead.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Watch watch = prototype;
        watch.before = ReadEncoderCounters();
        // At rest before the call.
        EXPECT_EQ(watch.before.running, 0);
        EXPECT_EQ(watch.before.total, watch.before.consumed);
        int result = -1;
        {
            ThreadSetting setting(threads);
            result = Dll().compress((dir / L"tree").c_str(), (dir / L"a.kx").c_str(), DADEZ_MODE_KX, Watching, &watch);
        }
        EXPECT_EQ(result, 0);
        EncoderCounters after = ReadEncoderCounters();
        watch.readings.push_back(after);
        ExpectMonotonic(watch.readings);
        // At rest after it, having consumed every file whole.
        EXPECT_EQ(after.running, 0);
        EXPECT_EQ(after.total, after.consumed);
        Moved moved = Since(watch.before, after);
        if (threads == 1) {
            EXPECT_EQ(moved.consumed, all);
        } else {
            EXPECT_GE(moved.consumed, all);  // work given back is done again at its turn
        }
        // By a file's first data report it has been consumed whole.
        ASSERT_EQ(watch.atData.size(), files.size());  // an empty file's stream has its end byte
        for (size_t i = 0; i < watch.atData.size(); ++i) {
            EXPECT_GE(watch.atData[i].consumed, watch.storedBytes[i]) << "file " << i;
            EXPECT_LE(watch.atData[i].consumed, watch.atData[i].total) << "file " << i;
            if (threads == 1) {
                // Nothing runs while the calling thread is in its callback.
                EXPECT_EQ(watch.atData[i].consumed, watch.storedBytes[i]) << "file " << i;
                EXPECT_EQ(watch.atData[i].total, watch.atData[i].consumed) << "file " << i;
                EXPECT_EQ(watch.atData[i].running, 0) << "file " << i;
            }
        }
        ASSERT_TRUE(DeleteFileW((dir / L"a.kx").c_str()));
    }
}

TEST(KxEncoderCounter, MovesWhileTheCallingThreadIsHeldInItsCallback) {
    ASSERT_TRUE(Dll().loaded());
    TempDir dir;
    const unsigned long long big = 8u << 20, small = 20000;
    ASSERT_TRUE(dir.file(L"tree\\a\\small.txt", test::TextBytes(static_cast<size_t>(small), 8)));
    ASSERT_TRUE(dir.file(L"tree\\b\\big.txt", test::TextBytes(static_cast<size_t>(big), 9)));
    Watch watch;
    watch.sizes = {{L"small.txt", small}, {L"big.txt", big}};
    watch.holdAtSecond = true;
    watch.before = ReadEncoderCounters();
    int result = -1;
    {
        ThreadSetting setting(4);
        result = Dll().compress((dir / L"tree").c_str(), (dir / L"a.kx").c_str(), DADEZ_MODE_KX, Watching, &watch);
    }
    EXPECT_EQ(result, 0);
    // While the calling thread was held at the second file's report, a
    // worker's encoding of a file whose turn had not come was counted (the
    // large one's, when the walk meets it second).
    ASSERT_TRUE(watch.held);
    EXPECT_GT(watch.storedWhenHeld, 0u);
    EXPECT_GT(watch.seenWhileHeld.consumed, watch.storedWhenHeld);
    EXPECT_LE(watch.seenWhileHeld.consumed, watch.seenWhileHeld.total);
    EXPECT_LE(watch.seenWhileHeld.total, big + small);
    std::printf("held at %s: %llu of %llu bytes consumed, %ld running%s\n", test::Narrow(watch.heldAt).c_str(),
                watch.seenWhileHeld.consumed, watch.seenWhileHeld.total, watch.seenWhileHeld.running,
                watch.seenMidway ? "; seen midway" : "");
    EncoderCounters after = ReadEncoderCounters();
    watch.readings.push_back(after);
    ExpectMonotonic(watch.readings);
    EXPECT_EQ(after.running, 0);
    EXPECT_EQ(after.total, after.consumed);
    EXPECT_GE(Since(watch.before, after).consumed, big + small);
}

}  // namespace
