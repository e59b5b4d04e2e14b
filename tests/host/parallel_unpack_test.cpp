// Unpacking with workers: for 1, 2 and 8 threads (DADEZ_THREADS) both
// extractors must give the same tree (bytes, times, attributes), the same
// sequence of reports, answers and log records, all on the calling thread,
// whatever the host answers and wherever the archive is damaged; and the
// workers' decoding must stay within its memory budget.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ObservedLines.h"
#include "TestSupport.h"
#include "WorkCounters.h"

namespace {

using test::Dll;
using test::TempDir;
using test::ThreadMark;
using test::ThreadSetting;

const unsigned kThreadCounts[] = {1, 2, 8};

// What the host does, and what it saw, in order; each line marked when it
// came on another thread than the caller's.
struct Observed : test::ScriptedAnswers {
    DWORD caller = 0;
    std::vector<std::string> lines;
};

int __cdecl ObservingProgress(ProgressRecord *record) {
    Observed &seen = *static_cast<Observed *>(record->context);
    // The workers get as far ahead as they can before each entry's turn.
    if (record->stage == DADEZ_STAGE_START) test::WaitForIdleWorkers();
    int answer = seen.answer(*record);
    seen.lines.push_back(test::ReportLine(*record) + " " + std::to_string(record->isFolder) + " -> " +
                         std::to_string(answer) + ThreadMark(seen.caller));
    return answer;
}

// The mixed tree with a read-only and a hidden file, one too large for the
// standard extractor's workers, and one in a folder of its own at the end.
void MakeTree(const TempDir &dir, const std::wstring &root) {
    test::MakeMixedTree(dir, root);
    ASSERT_TRUE(dir.file(root + L"\\big\\huge.bin", test::NoiseBytes(9u << 20, 8)));
    ASSERT_TRUE(dir.file(root + L"\\late\\last.bin", test::NoiseBytes(150000, 9)));
    ASSERT_TRUE(SetFileAttributesW((dir / (root + L"\\sub1\\f1.dat")).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((dir / (root + L"\\sub2\\f2.dat")).c_str(), FILE_ATTRIBUTE_HIDDEN));
}

// Every file and folder below `root`: its path, attributes, times and bytes.
// A time from `now` on is one of the writing (an entry that did not complete
// keeps it), shown as such.
void ListTree(const std::wstring &root, const std::wstring &relative, uint64_t now, std::vector<std::string> &out) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + relative + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> here;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = relative + L"\\" + name;
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        std::string line = test::Narrow(path) + " attributes " + std::to_string(found.dwFileAttributes);
        if (!folder) {
            std::string bytes;
            test::ReadFileBytes(root + path, bytes);
            auto stamp = [now](const FILETIME &t) {
                uint64_t value = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
                return value >= now ? std::string("at the writing") : std::to_string(value);
            };
            line += " created " + stamp(found.ftCreationTime) + " written " + stamp(found.ftLastWriteTime) + " size " +
                    std::to_string(bytes.size()) + " hash " + std::to_string(std::hash<std::string>()(bytes));
        }
        here.push_back(line);
        if (folder) ListTree(root, path, now, here);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(here.begin(), here.end());
    out.insert(out.end(), here.begin(), here.end());
}

struct Unpacked {
    int result = -1;
    std::vector<std::string> lines;
    std::vector<std::string> tree;
    long takenAhead = 0;  // entries the workers decoded that the call used
    long finishedAside = 0;  // files finished on a thread of their own
};

// With `callback` false the host passes none (its records are still observed).
Unpacked UnpackWith(int mode, const std::wstring &archive, const std::wstring &destination, unsigned threads,
                    Observed seen, bool callback = true) {
    ThreadSetting setting(threads);
    FILETIME started;
    GetSystemTimeAsFileTime(&started);
    // The entries' times are the tree's, all earlier.
    uint64_t now = (uint64_t(started.dwHighDateTime) << 32) | started.dwLowDateTime;
    seen.caller = GetCurrentThreadId();
    Unpacked unpacked;
    test::WorkCounters before = test::ReadWorkCounters();
    {
        test::ObservingRecords records(seen.caller, seen.lines);
        unpacked.result = Dll().decompress(archive.c_str(), destination.c_str(), mode,
                                           callback ? ObservingProgress : nullptr, callback ? &seen : nullptr);
    }
    test::WorkCounters after = test::ReadWorkCounters();
    unpacked.takenAhead = after.takenAhead - before.takenAhead;
    unpacked.finishedAside = after.finishedAside - before.finishedAside;
    unpacked.lines = seen.lines;
    ListTree(destination, L"", now, unpacked.tree);
    // The next thread count writes to the same paths.
    test::RemoveTree(destination);
    return unpacked;
}

void ExpectSame(const Unpacked &one, const Unpacked &many, unsigned threads) {
    EXPECT_EQ(many.result, one.result) << threads << " threads";
    ASSERT_EQ(many.lines.size(), one.lines.size()) << threads << " threads";
    for (size_t i = 0; i < one.lines.size(); ++i) EXPECT_EQ(many.lines[i], one.lines[i]) << threads << " threads, line " << i;
    for (const std::string &line : many.lines) EXPECT_EQ(line.find("[other thread]"), std::string::npos) << line;
    ASSERT_EQ(many.tree.size(), one.tree.size()) << threads << " threads";
    for (size_t i = 0; i < one.tree.size(); ++i) EXPECT_EQ(many.tree[i], one.tree[i]) << threads << " threads";
}

// Where the data of the entry named `name` starts in a ZIP archive's bytes.
size_t DataOffsetOf(const std::string &archive, const std::string &name) {
    for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 1)) {
        if (at + 30 > archive.size()) break;
        auto get16 = [&](size_t p) { return size_t(uint8_t(archive[p])) | size_t(uint8_t(archive[p + 1])) << 8; };
        size_t nameLength = get16(at + 26), extraLength = get16(at + 28);
        if (archive.compare(at + 30, nameLength, name) == 0) return at + 30 + nameLength + extraLength;
    }
    return std::string::npos;
}

class ParallelUnpack : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(Dll().loaded()); }
    int mode() const { return GetParam(); }
    // The archive of the tree, packed with one thread; the standard writer
    // names its entries from the folder's own name on.
    std::string Pack(const TempDir &dir) {
        MakeTree(dir, L"tree");
        ThreadSetting setting(1);
        std::wstring archive = mode() == DADEZ_MODE_STANDARD ? dir / L"tree.zip" : dir / L"tree.kx";
        EXPECT_EQ(Dll().compress((dir / L"tree").c_str(), archive.c_str(), mode(), nullptr, nullptr), 0);
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(archive, bytes));
        return bytes;
    }
    std::string EntryName(const char *relative) const {
        return (mode() == DADEZ_MODE_STANDARD ? std::string("tree\\") : "") + relative;
    }
    // The packed archive written to `archive`, with a flipped byte in the data
    // of the entry `damaged` (or none) well inside its data: past mode 1's
    // property byte, inside its first chunk.
    bool WriteDamaged(const std::wstring &archive, std::string bytes, const char *damaged) const {
        if (damaged) {
            size_t at = DataOffsetOf(bytes, EntryName(damaged));
            if (at == std::string::npos || at + 100 >= bytes.size()) {
                ADD_FAILURE() << "no data of " << damaged;
                return false;
            }
            bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0x5A);
        }
        return test::WriteFileBytes(archive, bytes);
    }
};

struct Script {
    const char *what;
    std::vector<std::pair<std::wstring, int>> firstAnswers;
    std::vector<std::pair<std::wstring, int>> stopAtChunk;
    const char *damaged;  // the entry whose data gets a flipped byte, or null
};

TEST_P(ParallelUnpack, AnyThreadCountGivesTheSameTreeReportsAndRecords) {
    TempDir dir;
    std::string packed = Pack(dir);
    ASSERT_FALSE(packed.empty());
    const Script scripts[] = {
        {"every entry extracted", {}, {}, nullptr},
        {"skips at stage 1, then a stop",
         {{L"f3.dat", DADEZ_PROGRESS_SKIP},
          {L"text.txt", DADEZ_PROGRESS_SKIP},
          {L"f7.dat", DADEZ_PROGRESS_SKIP},
          {L"last.bin", DADEZ_PROGRESS_STOP}},
         {},
         nullptr},
        {"a stop at stage 1 early", {{L"f4.dat", DADEZ_PROGRESS_STOP}}, {}, nullptr},
        {"a stop at stage 2 after skips",
         {{L"f9.dat", DADEZ_PROGRESS_SKIP}, {L"mixed.txt", DADEZ_PROGRESS_SKIP}},
         {{L"noise.bin", 3}},
         nullptr},
        {"a stop at the first stage-2 report", {}, {{L"mixed.txt", 1}}, nullptr},
        {"a stop at stage 2 of the last file", {}, {{L"last.bin", 2}}, nullptr},
        {"a stop at stage 2 of a file too large for the workers", {}, {{L"huge.bin", 4}}, nullptr},
        {"an early file damaged", {}, {}, "sub0\\f3.dat"},
        {"a late file damaged", {}, {}, "late\\last.bin"},
        {"a large file damaged", {}, {}, "big\\text.txt"},
        {"a damaged file skipped", {{L"noise.bin", DADEZ_PROGRESS_SKIP}}, {}, "big\\noise.bin"},
    };
    int run = 0;
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.what);
        std::wstring archive = dir / (L"a" + std::to_wstring(run) + L".zip");
        ASSERT_TRUE(WriteDamaged(archive, packed, script.damaged));
        Observed seen;
        seen.firstAnswers = script.firstAnswers;
        seen.stopAtChunk = script.stopAtChunk;
        std::wstring destination = dir / L"out";
        Unpacked one = UnpackWith(mode(), archive, destination, 1, seen);
        bool stops = !script.stopAtChunk.empty() || (script.damaged && !script.firstAnswers.size());
        for (const auto &rule : script.firstAnswers) stops = stops || rule.second == DADEZ_PROGRESS_STOP;
        EXPECT_EQ(one.result, stops ? 1 : 0) << "a script succeeds unless it stops or meets damage";
        EXPECT_EQ(one.takenAhead, 0);
        for (unsigned threads : kThreadCounts) {
            if (threads == 1) continue;
            Unpacked many = UnpackWith(mode(), archive, destination, threads, seen);
            ExpectSame(one, many, threads);
            // Entries decoded by the workers were used (the tree is the same all the same).
            if (run == 0) {
                EXPECT_GT(many.takenAhead, 0) << threads << " threads";
            }
            // With a callback every file is finished between its own reports.
            EXPECT_EQ(many.finishedAside, 0) << threads << " threads";
        }
        ++run;
    }
}

// A host that passes no callback: files are finished on a thread of their
// own, and still every record, the result and the tree are those of one
// thread, wherever the archive is damaged and whatever the destination holds.
TEST_P(ParallelUnpack, WithoutACallbackAnyThreadCountGivesTheSameTreeAndRecords) {
    TempDir dir;
    std::string packed = Pack(dir);
    ASSERT_FALSE(packed.empty());
    struct Case {
        const char *what;
        const char *damaged;  // the entry whose data gets a flipped byte, or null
        const char *inTheWay;  // an entry whose name holds a file already, or null
    };
    const Case cases[] = {
        {"every entry extracted", nullptr, nullptr},
        {"an early file damaged", "sub0\\f3.dat", nullptr},
        {"a late file damaged", "late\\last.bin", nullptr},
        {"a large file damaged", "big\\text.txt", nullptr},
        {"a file too large to be handed over damaged", "big\\huge.bin", nullptr},
        {"a file already there, then a damaged one", "sub2\\f2.dat", "sub1\\f7.dat"},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring archive = dir / (L"n" + std::to_wstring(run) + L".zip");
        ASSERT_TRUE(WriteDamaged(archive, packed, c.damaged));
        std::wstring destination = dir / L"out";
        auto prepare = [&]() {
            if (!c.inTheWay) return;
            ASSERT_TRUE(dir.file(L"out\\" + test::Widen(EntryName(c.inTheWay)), "in the way"));
        };
        prepare();
        Unpacked one = UnpackWith(mode(), archive, destination, 1, Observed(), false);
        EXPECT_EQ(one.result, c.damaged ? 1 : 0);
        EXPECT_EQ(one.finishedAside, 0) << "one thread finishes every file at its turn";
        for (unsigned threads : kThreadCounts) {
            if (threads == 1) continue;
            prepare();
            Unpacked many = UnpackWith(mode(), archive, destination, threads, Observed(), false);
            ExpectSame(one, many, threads);
            if (run == 0) {
                EXPECT_GT(many.finishedAside, 0) << threads << " threads";
            }
        }
        ++run;
    }
}

// The working set, sampled every millisecond until told to stop: its highest.
struct Sampler {
    volatile LONG stop = 0;
    SIZE_T highest = 0;
    static DWORD WINAPI Run(void *self) {
        Sampler &s = *static_cast<Sampler *>(self);
        while (!s.stop) {
            PROCESS_MEMORY_COUNTERS now = {};
            if (GetProcessMemoryInfo(GetCurrentProcess(), &now, sizeof now) && now.WorkingSetSize > s.highest)
                s.highest = now.WorkingSetSize;
            Sleep(1);
        }
        return 0;
    }
};

// The process's working set while a large archive is unpacked with eight
// threads: the workers' decoding stays within its budget.
TEST_P(ParallelUnpack, EightThreadsStayWithinTheMemoryBound) {
    TempDir dir;
    std::wstring source = dir / L"many";
    // Files of 4 MiB, each decoded ahead whole: together far more than the budget.
    for (unsigned i = 0; i < 16; ++i)
        ASSERT_TRUE(dir.file(L"many\\f" + std::to_wstring(i) + L".txt", test::TextBytes(4u << 20, i)));
    std::wstring archive = dir / L"many.kx";
    {
        ThreadSetting setting(8);
        ASSERT_EQ(Dll().compress(source.c_str(), archive.c_str(), mode(), nullptr, nullptr), 0);
    }
    if (mode() == DADEZ_MODE_STANDARD) archive = source + L".zip";
    PROCESS_MEMORY_COUNTERS before = {};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    Sampler sampler;
    HANDLE thread = CreateThread(nullptr, 0, Sampler::Run, &sampler, 0, nullptr);
    ASSERT_TRUE(thread != nullptr);
    int result = 0;
    {
        ThreadSetting setting(8);
        result = Dll().decompress(archive.c_str(), (dir / L"out").c_str(), mode(), nullptr, nullptr);
    }
    InterlockedExchange(&sampler.stop, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_EQ(result, 0);
    size_t bound = (mode() == DADEZ_MODE_STANDARD ? 64u : 128u) << 20;
    EXPECT_LT(sampler.highest - before.WorkingSetSize, bound)
        << "highest " << sampler.highest << " against " << before.WorkingSetSize << " before";
    for (unsigned i = 0; i < 16; ++i) {
        std::wstring name = L"f" + std::to_wstring(i) + L".txt";
        std::string bytes;
        std::wstring folder = mode() == DADEZ_MODE_STANDARD ? L"out\\many\\" : L"out\\";
        ASSERT_TRUE(test::ReadFileBytes(dir / (folder + name), bytes));
        EXPECT_TRUE(bytes == test::TextBytes(4u << 20, i)) << test::Narrow(name);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ParallelUnpack, test::BothModes(), test::ModeName);

}  // namespace
