// Load and leaks: eight threads packing and unpacking different trees at once,
// in both formats, each with its own callback and context, must give what a
// sequential run gives; then a thousand calls in a row, successes and failures
// mixed, must leave the process's handles, threads and private memory where
// they were, and no temporary file behind.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../robust/Sandbox.h"
#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

// The logger is shared by all threads: it only counts, under a lock.
CRITICAL_SECTION logLock;
long failureRecords = 0;

void __cdecl CountingLogger(int level, const wchar_t *, const wchar_t *, const wchar_t *, const wchar_t *,
                            const wchar_t *, ...) {
    if (level != DADEZ_LOG_FAILURE) return;
    EnterCriticalSection(&logLock);
    ++failureRecords;
    LeaveCriticalSection(&logLock);
}

struct Tree {
    std::wstring relative;
    std::string bytes;
};

std::vector<Tree> TreeFor(unsigned index) {
    std::vector<Tree> files;
    for (unsigned i = 0; i < 4 + index; ++i) {
        std::wstring folder = i % 3 == 0 ? L"" : L"sub" + std::to_wstring(i % 3) + L"\\";
        std::string bytes = i % 2 ? test::TextBytes(20000 + 7000 * index + 131 * i, index * 17 + i)
                                  : test::NoiseBytes(5000 + 3000 * i, index * 31 + i);
        files.push_back({folder + L"file" + std::to_wstring(i) + L".dat", bytes});
    }
    return files;
}

// One thread's work: pack its tree, unpack the archive, record what it saw.
struct Job {
    int mode;
    std::wstring source, archive, destination;
    test::ProgressScript packReports, unpackReports;
    int packResult = -1, unpackResult = -1;
};

DWORD WINAPI RunJob(void *parameter) {
    Job &job = *static_cast<Job *>(parameter);
    job.packResult = test::Dll().compress(job.source.c_str(), job.archive.c_str(), job.mode,
                                          test::RecordingProgress, &job.packReports);
    std::wstring archive = job.mode == DADEZ_MODE_STANDARD ? job.source + L".zip" : job.archive;
    job.unpackResult = test::Dll().decompress(archive.c_str(), job.destination.c_str(), job.mode,
                                              test::RecordingProgress, &job.unpackReports);
    return 0;
}

// Reports without the paths, which differ between the runs' folders.
std::vector<std::string> Summary(const test::ProgressScript &script) {
    std::vector<std::string> lines;
    for (const test::Report &r : script.reports)
        lines.push_back(std::to_string(r.stage) + " " + std::to_string(r.byteCount) + " " + test::Narrow(r.name));
    return lines;
}

std::string ArchiveBytes(const Job &job) {
    std::string bytes;
    test::ReadFileBytes(job.mode == DADEZ_MODE_STANDARD ? job.source + L".zip" : job.archive, bytes);
    return bytes;
}

class Load : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeCriticalSection(&logLock); }
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(CountingLogger, nullptr);
        failureRecords = 0;
        // Packing workers in play whatever the machine: four per call, from
        // the budget the process's calls share.
        SetEnvironmentVariableW(L"DADEZ_THREADS", L"4");
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"DADEZ_THREADS", nullptr);
        test::Dll().setLogger(test::RecordingCallback, nullptr);
    }
};

const unsigned kThreads = 8;

TEST_F(Load, EightThreadsAtOnceGiveWhatASequentialRunGives) {
    test::TempDir dir;
    for (unsigned t = 0; t < kThreads; ++t)
        for (const Tree &file : TreeFor(t))
            ASSERT_TRUE(dir.file(L"src\\t" + std::to_wstring(t) + L"\\" + file.relative, file.bytes));

    auto makeJobs = [&](const std::wstring &run) {
        std::vector<Job> jobs(kThreads);
        for (unsigned t = 0; t < kThreads; ++t) {
            jobs[t].mode = t % 2 ? DADEZ_MODE_KX : DADEZ_MODE_STANDARD;
            jobs[t].source = dir / (L"src\\t" + std::to_wstring(t));
            jobs[t].archive = dir / (run + L"-t" + std::to_wstring(t) + L".kx");
            jobs[t].destination = dir / (run + L"\\t" + std::to_wstring(t));
        }
        return jobs;
    };

    std::vector<Job> sequential = makeJobs(L"seq");
    std::vector<std::string> sequentialArchives;
    for (Job &job : sequential) {
        RunJob(&job);
        sequentialArchives.push_back(ArchiveBytes(job));
    }
    EXPECT_EQ(failureRecords, 0);

    std::vector<Job> concurrent = makeJobs(L"par");
    std::vector<HANDLE> threads;
    for (Job &job : concurrent) {
        HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (HANDLE thread : threads) ResumeThread(thread);  // all start together
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, 300000), WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_EQ(failureRecords, 0);

    for (unsigned t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t) + ", mode " + std::to_string(sequential[t].mode));
        const Job &s = sequential[t], &c = concurrent[t];
        EXPECT_EQ(s.packResult, 0);
        EXPECT_EQ(c.packResult, 0);
        EXPECT_EQ(s.unpackResult, 0);
        EXPECT_EQ(c.unpackResult, 0);
        EXPECT_TRUE(ArchiveBytes(c) == sequentialArchives[t]) << "the archives differ";
        EXPECT_EQ(Summary(c.packReports), Summary(s.packReports));
        EXPECT_EQ(Summary(c.unpackReports), Summary(s.unpackReports));
        for (const test::ProgressScript *script : {&c.packReports, &c.unpackReports})
            for (const test::Report &r : script->reports) EXPECT_EQ(r.context, script) << "context of another call";
        // The unpacked tree is the source tree (mode 0 entries carry the folder's name).
        std::wstring root = c.destination + (t % 2 == 0 ? L"\\t" + std::to_wstring(t) : L"");
        for (const Tree &file : TreeFor(t)) {
            std::string bytes;
            EXPECT_TRUE(test::ReadFileBytes(root + L"\\" + file.relative, bytes) && bytes == file.bytes)
                << test::Narrow(file.relative);
        }
    }
}

// ---- a thousand calls ----------------------------------------------------

struct Usage {
    DWORD handles = 0;         // GetProcessHandleCount; 0 where the system does not count
    uintptr_t nextHandle = 0;  // value of a handle made now: the lowest free slot
    unsigned threads = 0;
    SIZE_T privateUsage = 0;   // GetProcessMemoryInfo; all-ones or 0 where not kept
    SIZE_T privateCommitted = 0;  // committed private pages, summed region by region
    SIZE_T heapBytes = 0;      // bytes in live blocks of every heap of the process
};

SIZE_T LiveHeapBytes() {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        HeapLock(heaps[i]);
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

SIZE_T CommittedPrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char *address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

Usage Measure() {
    Usage usage;
    GetProcessHandleCount(GetCurrentProcess(), &usage.handles);
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    usage.nextHandle = reinterpret_cast<uintptr_t>(probe);
    CloseHandle(probe);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++usage.threads;
        CloseHandle(snapshot);
    }
    PROCESS_MEMORY_COUNTERS_EX memory;
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&memory),
                             sizeof memory))
        usage.privateUsage = memory.PrivateUsage;
    usage.privateCommitted = CommittedPrivateBytes();
    usage.heapBytes = LiveHeapBytes();
    return usage;
}

bool Kept(SIZE_T counter) { return counter != 0 && counter != static_cast<SIZE_T>(-1); }

// One line of figures for the campaign's summary, where DADEZ_FIGURES names a folder.
void WriteFigure(unsigned calls, const Usage &before, const Usage &after) {
    wchar_t folder[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"DADEZ_FIGURES", folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    CreateDirectoryW(folder, nullptr);
    FILE *out = _wfopen((std::wstring(folder) + L"\\load.txt").c_str(), L"w");
    if (!out) return;
    long heapGrowth = static_cast<long>(after.heapBytes) - static_cast<long>(before.heapBytes);
    long handleGrowth = before.handles ? static_cast<long>(after.handles) - static_cast<long>(before.handles)
                                       : (static_cast<long>(after.nextHandle) - static_cast<long>(before.nextHandle)) / 4;
    std::fprintf(out, "load and leaks: 8 threads in both formats as a sequential run; %u calls: handles %+ld, "
                      "threads %+d, live heap bytes %+ld, committed private bytes %+ld\n",
                 calls, handleGrowth, static_cast<int>(after.threads) - static_cast<int>(before.threads),
                 heapGrowth, static_cast<long>(after.privateCommitted) - static_cast<long>(before.privateCommitted));
    std::fclose(out);
}

std::set<std::wstring> FilesIn(const std::wstring &folder) { return robust::TreeOf(folder); }

TEST_F(Load, AThousandCallsLeakNoHandlesThreadsMemoryOrTemporaryFiles) {
    test::TempDir dir;
    // The KX writer's temporary files go to a folder of this test's own, so
    // other tests running at the same time can't be mistaken for leftovers.
    std::wstring temporary = dir / L"tmp";
    ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr));
    wchar_t saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", (temporary + L"\\").c_str());

    ASSERT_TRUE(dir.file(L"src\\a.txt", test::TextBytes(30000, 4)));
    ASSERT_TRUE(dir.file(L"src\\sub\\b.bin", test::NoiseBytes(7000, 9)));
    ASSERT_TRUE(dir.file(L"src\\sub\\empty.txt", ""));
    std::wstring source = dir / L"src", kxArchive = dir / L"a.kx", standardArchive = dir / L"src.zip";
    std::wstring hostile = dir / L"hostile.zip", truncated = dir / L"truncated.zip";
    ASSERT_TRUE(test::WriteFileBytes(hostile, robust::ZipArchive({robust::KxFileEntry("ok.txt", "fine"),
                                                                  robust::KxFileEntry("../dadez_x", "evil")})));
    std::string whole = robust::ZipArchive({robust::KxFileEntry("big.bin", test::NoiseBytes(200000, 2))});
    ASSERT_TRUE(test::WriteFileBytes(truncated, whole.substr(0, 1000) + whole.substr(whole.size() - 22)));

    // Every kind of call: both packers, both extractors, refused names, broken data, missing files.
    unsigned failures = 0;
    auto call = [&](unsigned i) {
        std::wstring out = dir / (L"out" + std::to_wstring(i % 4));
        int result = 1;
        test::Library &dll = test::Dll();
        switch (i % 8) {
        case 0: result = dll.compress(source.c_str(), kxArchive.c_str(), DADEZ_MODE_KX, nullptr, nullptr); break;
        case 1: result = dll.decompress(kxArchive.c_str(), out.c_str(), DADEZ_MODE_KX, nullptr, nullptr); break;
        case 2: result = dll.compress(source.c_str(), L"", DADEZ_MODE_STANDARD, nullptr, nullptr); break;
        case 3: result = dll.decompress(standardArchive.c_str(), out.c_str(), DADEZ_MODE_STANDARD, nullptr, nullptr); break;
        case 4: {
            // Both extractors in turn (i is even here, so the round of eight picks the format).
            int mode = (i / 8) % 2 ? DADEZ_MODE_KX : DADEZ_MODE_STANDARD;
            result = 1 - dll.decompress(hostile.c_str(), out.c_str(), mode, nullptr, nullptr);
            break;
        }
        case 5: result = 1 - dll.decompress(truncated.c_str(), out.c_str(), DADEZ_MODE_KX, nullptr, nullptr); break;
        case 6:
            result = 1 - dll.decompress((dir / L"missing.zip").c_str(), out.c_str(), DADEZ_MODE_STANDARD, nullptr, nullptr);
            break;
        case 7:
            result = 1 - dll.compress((dir / L"nothing").c_str(), (dir / L"no\\x.kx").c_str(), DADEZ_MODE_KX, nullptr, nullptr);
            break;
        }
        if (result != 0) ++failures;
    };
    for (unsigned i = 0; i < 48; ++i) call(i);  // warm-up: lazily made runtime state settles
    ASSERT_EQ(failures, 0u) << "the calls do not give their expected results";
    Sleep(200);
    Usage before = Measure();
    const unsigned kCalls = 1000;
    for (unsigned i = 0; i < kCalls; ++i) call(i);
    Sleep(200);
    Usage after = Measure();
    SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);

    std::printf("leaks over %u calls: handles %lu -> %lu (next handle value %lu -> %lu), threads %u -> %u, "
                "private usage %lu -> %lu, committed private bytes %lu -> %lu, live heap bytes %lu -> %lu\n",
                kCalls, static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
                static_cast<unsigned long>(before.nextHandle), static_cast<unsigned long>(after.nextHandle),
                before.threads, after.threads, static_cast<unsigned long>(before.privateUsage),
                static_cast<unsigned long>(after.privateUsage), static_cast<unsigned long>(before.privateCommitted),
                static_cast<unsigned long>(after.privateCommitted), static_cast<unsigned long>(before.heapBytes),
                static_cast<unsigned long>(after.heapBytes));
    WriteFigure(kCalls, before, after);
    EXPECT_EQ(failures, 0u);
    // Noise allowed: a few handles the system keeps for itself, and heap growth
    // far below one leaked block per call. Where the system keeps no handle
    // count (Wine), a leak shows as handle values climbing past those in use;
    // where it keeps no private usage, the committed pages and live heap
    // blocks stand in for it.
    if (before.handles != 0) {
        EXPECT_LE(after.handles, before.handles + 4);
    }
    EXPECT_LE(after.nextHandle, before.nextHandle + 4 * 4);  // handle values are 4 apart
    EXPECT_LE(after.threads, before.threads);
    if (Kept(before.privateUsage) && Kept(after.privateUsage)) {
        EXPECT_LE(after.privateUsage, before.privateUsage + 512 * 1024);
    }
    EXPECT_LE(after.privateCommitted, before.privateCommitted + 512 * 1024);
    EXPECT_LE(after.heapBytes, before.heapBytes + 16 * 1024);
    std::set<std::wstring> left = FilesIn(temporary);
    EXPECT_TRUE(left.empty()) << left.size() << " temporary files left, e.g. "
                              << (left.empty() ? "" : test::Narrow(*left.begin()));
}

}  // namespace
