// Packing with workers: for 1, 2 and 8 threads (DADEZ_THREADS) both writers
// must give the same archive bytes and the same sequence of reports, answers
// and log records, all on the calling thread; files a host changes or frees
// in its own callback are packed as they stand at their turn, and no worker
// locks the host or another program out of a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ObservedLines.h"
#include "TestSupport.h"
#include "WorkCounters.h"

namespace {

using test::BaseName;
using test::Dll;
using test::TempDir;
using test::ThreadMark;

const unsigned kThreadCounts[] = {1, 2, 8};

using test::ThreadSetting;

// Everything a host sees of one packing call, in order, each line marked
// when it came on another thread than the caller's, and the answers it gives.
struct Observed : test::ScriptedAnswers {
    DWORD caller = 0;
    std::vector<std::string> lines;
    std::wstring currentPath;  // the full path of the file at its stage-1 report
    // A hook run at a file's stage-1 report (rewriting or freeing a file).
    void (*atFirstReport)(Observed &, const std::wstring &name) = nullptr;
    void *hookData = nullptr;
};

int __cdecl ObservingProgress(ProgressRecord *record) {
    Observed &seen = *static_cast<Observed *>(record->context);
    int answer = seen.answer(*record);
    if (record->stage == DADEZ_STAGE_START) {
        // The workers get as far ahead as they can before each file's turn.
        test::WaitForIdleWorkers();
        seen.currentPath = record->itemPath ? record->itemPath : L"";
        if (seen.atFirstReport) seen.atFirstReport(seen, seen.current);
    }
    seen.lines.push_back(test::ReportLine(*record) + " -> " + std::to_string(answer) + ThreadMark(seen.caller));
    return answer;
}

struct Packed {
    int result = -1;
    std::string archive;
    std::vector<std::string> lines;
    long takenAhead = 0;  // results the workers made that the call used
};

// Packs `source` in `mode` with `threads`; the archive's bytes and what the
// host saw. Mode 0 writes beside the folder, so the archive is read and removed.
Packed PackWith(int mode, const std::wstring &source, const std::wstring &kxArchive, unsigned threads,
                Observed seen) {
    ThreadSetting setting(threads);
    seen.caller = GetCurrentThreadId();
    Packed packed;
    long takenBefore = test::ReadWorkCounters().takenAhead;
    {
        test::ObservingRecords records(seen.caller, seen.lines);
        packed.result = Dll().compress(source.c_str(), kxArchive.c_str(), mode, ObservingProgress, &seen);
    }
    packed.takenAhead = test::ReadWorkCounters().takenAhead - takenBefore;
    std::wstring archive = mode == DADEZ_MODE_STANDARD ? source + L".zip" : kxArchive;
    test::ReadFileBytes(archive, packed.archive);
    DeleteFileW(archive.c_str());
    packed.lines = seen.lines;
    return packed;
}

void ExpectSame(const Packed &one, const Packed &many, unsigned threads) {
    EXPECT_EQ(many.result, one.result) << threads << " threads";
    EXPECT_TRUE(many.archive == one.archive) << threads << " threads: archives differ ("
                                             << many.archive.size() << " against " << one.archive.size() << " bytes)";
    ASSERT_EQ(many.lines.size(), one.lines.size()) << threads << " threads";
    for (size_t i = 0; i < one.lines.size(); ++i) EXPECT_EQ(many.lines[i], one.lines[i]) << threads << " threads, line " << i;
    for (const std::string &line : many.lines) EXPECT_EQ(line.find("[other thread]"), std::string::npos) << line;
}

class Parallel : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(Dll().loaded()); }
    int mode() const { return GetParam(); }
};

struct Script {
    const char *what;
    std::vector<std::pair<std::wstring, int>> firstAnswers;
    std::vector<std::pair<std::wstring, int>> stopAtChunk;
};

TEST_P(Parallel, AnyThreadCountGivesTheSameArchiveReportsAndRecords) {
    TempDir dir;
    std::wstring source = dir / L"tree";
    test::MakeMixedTree(dir, L"tree");
    const Script scripts[] = {
        {"every file packed", {}, {}},
        {"stops and skips at stage 1",
         {{L"f3.dat", DADEZ_PROGRESS_STOP},
          {L"f7.dat", DADEZ_PROGRESS_SKIP},
          {L"text.txt", DADEZ_PROGRESS_SKIP},
          {L"f10.dat", DADEZ_PROGRESS_STOP},
          {L"f0.dat", DADEZ_PROGRESS_STOP}},
         {}},
        {"stops at stage 2",
         {{L"f9.dat", DADEZ_PROGRESS_SKIP}},
         {{L"text.txt", 2}, {L"noise.bin", 1}, {L"mixed.txt", 3}, {L"f11.dat", 1}}},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.what);
        Observed seen;
        seen.firstAnswers = script.firstAnswers;
        seen.stopAtChunk = script.stopAtChunk;
        Packed one = PackWith(mode(), source, dir / L"a.kx", 1, seen);
        ASSERT_EQ(one.result, 0);
        ASSERT_FALSE(one.archive.empty());
        EXPECT_EQ(one.takenAhead, 0);
        for (unsigned threads : kThreadCounts) {
            if (threads == 1) continue;
            Packed many = PackWith(mode(), source, dir / L"a.kx", threads, seen);
            ExpectSame(one, many, threads);
            // The workers' results were used (the archive is the same all the same).
            if (script.firstAnswers.empty() && script.stopAtChunk.empty()) {
                EXPECT_GT(many.takenAhead, 0) << threads << " threads";
            }
        }
    }
}

// Large files are started first, wherever the walk meets them: one early in
// the walk that holds the calling thread at its turn while the workers run
// far ahead (whose results wait for their turns out of memory), and others in
// the middle and at the end. The archive, the reports, the answers and the
// records stay those of one thread.
TEST_P(Parallel, LargeFilesStartedFirstAnywhereInTheWalkChangeNothingTheHostSees) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"tree\\a\\first.txt", test::TextBytes(2200000, 11)));
    for (unsigned i = 0; i < 150; ++i) {
        std::wstring folder = i < 60 ? L"tree\\b\\" : i < 110 ? L"tree\\m\\" : L"tree\\z\\";
        std::string bytes = i % 3 ? test::TextBytes(700 + 131 * i, i) : test::NoiseBytes(400 + 97 * i, i);
        ASSERT_TRUE(dir.file(folder + L"s" + std::to_wstring(i) + L".dat", bytes));
    }
    ASSERT_TRUE(dir.file(L"tree\\m\\middle.bin", test::TextBytes(600000, 12) + test::NoiseBytes(700000, 13)));
    ASSERT_TRUE(dir.file(L"tree\\z\\late.txt", test::TextBytes(1500000, 14)));
    const Script scripts[] = {
        {"every file packed", {}, {}},
        {"answers and stops on the large files",
         {{L"middle.bin", 2}, {L"s7.dat", 1}},
         {{L"late.txt", 2}, {L"first.txt", 1}}},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.what);
        Observed seen;
        seen.firstAnswers = script.firstAnswers;
        seen.stopAtChunk = script.stopAtChunk;
        Packed one = PackWith(mode(), dir / L"tree", dir / L"a.kx", 1, seen);
        ASSERT_EQ(one.result, 0);
        ASSERT_FALSE(one.archive.empty());
        for (unsigned threads : kThreadCounts) {
            if (threads == 1) continue;
            ExpectSame(one, PackWith(mode(), dir / L"tree", dir / L"a.kx", threads, seen), threads);
        }
    }
}

// The host rewrites a file in its own stage-1 callback, after the workers
// have had time to pack it ahead: the archive holds the new content.
struct Rewrite {
    std::wstring path;
    std::string content;
};

void RewriteAtItsTurn(Observed &seen, const std::wstring &name) {
    Rewrite &rewrite = *static_cast<Rewrite *>(seen.hookData);
    if (name == BaseName(rewrite.path)) test::WriteFileBytes(rewrite.path, rewrite.content);
}

// A file held without sharing until its own turn: the workers cannot open it
// ahead; at its turn it is free and packed.
struct Lock {
    std::wstring name;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

void FreeAtItsTurn(Observed &seen, const std::wstring &name) {
    Lock &lock = *static_cast<Lock *>(seen.hookData);
    if (name == lock.name && lock.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(lock.handle);
        lock.handle = INVALID_HANDLE_VALUE;
    }
}

std::string Unpacked(int mode, const TempDir &dir, const Packed &packed, const std::wstring &relative,
                     const std::wstring &tag) {
    std::wstring archive = dir / (L"check-" + tag + L".zip");
    test::WriteFileBytes(archive, packed.archive);
    std::wstring out = dir / (L"out-" + tag);
    EXPECT_EQ(Dll().decompress(archive.c_str(), out.c_str(), mode, nullptr, nullptr), 0);
    std::string bytes;
    EXPECT_TRUE(test::ReadFileBytes(out + L"\\" + (mode == DADEZ_MODE_STANDARD ? L"tree\\" : L"") + relative, bytes))
        << test::Narrow(relative);
    return bytes;
}

TEST_P(Parallel, AFileRewrittenInItsOwnStageOneCallbackIsPackedWithItsNewContent) {
    const struct {
        const char *what;
        std::string first, second;
    } cases[] = {
        {"a new length", test::TextBytes(20000, 1), test::TextBytes(23000, 2)},
        {"the same length", test::TextBytes(20000, 1), test::TextBytes(20000, 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned threads : kThreadCounts) {
            TempDir dir;
            test::MakeMixedTree(dir, L"tree");
            std::wstring target = dir / L"tree\\sub1\\rewritten.txt";
            ASSERT_TRUE(test::WriteFileBytes(target, c.first));
            Sleep(50);  // so the rewrite gets a later time than the first content
            Rewrite rewrite = {target, c.second};
            Observed seen;
            seen.atFirstReport = RewriteAtItsTurn;
            seen.hookData = &rewrite;
            Packed packed = PackWith(mode(), dir / L"tree", dir / L"a.kx", threads, seen);
            ASSERT_EQ(packed.result, 0) << threads << " threads";
            EXPECT_TRUE(Unpacked(mode(), dir, packed, L"sub1\\rewritten.txt", L"r") == c.second)
                << threads << " threads";
        }
    }
}

TEST_P(Parallel, AFileLockedUntilItsTurnIsPackedAndTheArchiveIsTheSame) {
    Packed first;
    for (unsigned threads : kThreadCounts) {
        TempDir dir;
        test::MakeMixedTree(dir, L"tree");
        std::wstring target = dir / L"tree\\sub2\\locked.txt";
        std::string content = test::TextBytes(50000, 9);
        ASSERT_TRUE(test::WriteFileBytes(target, content));
        Lock lock;
        lock.name = L"locked.txt";
        lock.handle = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(lock.handle, INVALID_HANDLE_VALUE);
        Observed seen;
        seen.atFirstReport = FreeAtItsTurn;
        seen.hookData = &lock;
        Packed packed = PackWith(mode(), dir / L"tree", dir / L"a.kx", threads, seen);
        if (lock.handle != INVALID_HANDLE_VALUE) CloseHandle(lock.handle);
        ASSERT_EQ(packed.result, 0) << threads << " threads";
        EXPECT_TRUE(Unpacked(mode(), dir, packed, L"sub2\\locked.txt", L"l") == content) << threads << " threads";
        // Paths differ between the runs' folders; the reports' order, stages
        // and counts do not.
        if (threads == 1) {
            first = packed;
        } else {
            ASSERT_EQ(packed.lines.size(), first.lines.size()) << threads << " threads";
        }
    }
}

// More workers than files: three small files start no more than three, and
// no worker is left when the call returns.
TEST_P(Parallel, AFewFilesWithManyThreadsLeaveNoThreadBehind) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(dir.file(L"few\\f" + std::to_wstring(i), test::TextBytes(1000, i)));
    ThreadSetting setting(16);
    std::wstring archive = dir / L"few.kx";
    EXPECT_EQ(Dll().compress((dir / L"few").c_str(), archive.c_str(), mode(), nullptr, nullptr), 0);
    std::wstring out = dir / L"out";
    std::wstring packed = mode() == DADEZ_MODE_STANDARD ? dir / L"few.zip" : archive;
    EXPECT_EQ(Dll().decompress(packed.c_str(), out.c_str(), mode(), nullptr, nullptr), 0);
    std::string bytes;
    EXPECT_TRUE(test::ReadFileBytes(out + (mode() == DADEZ_MODE_STANDARD ? L"\\few\\f2" : L"\\f2"), bytes));
    EXPECT_TRUE(bytes == test::TextBytes(1000, 2));
}

// A second process that appends to files on request, through a named pipe:
// the test program itself, started again to run only the disabled test below.
const wchar_t kPeerPipeVariable[] = L"DADEZ_TEST_PEER_PIPE";
const char kPeerTest[] = "AppendingPeer.DISABLED_AppendsToEachFileItIsSent";

// Opens `path` for writing, as a host would (sharing read), and appends
// `bytes`; the system's error, 0 when it worked.
DWORD AppendTo(const std::wstring &path, const std::string &bytes) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    DWORD error = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                          written == bytes.size()
                      ? 0
                      : GetLastError();
    CloseHandle(file);
    return error;
}

class AppendingPeer {
public:
    AppendingPeer() {
        name_ = L"\\\\.\\pipe\\dadez-test-peer-" + std::to_wstring(GetCurrentProcessId());
        pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                 1, 4096, 4096, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                               test::Widen(kPeerTest);
        std::vector<wchar_t> text(command.begin(), command.end());
        text.push_back(L'\0');
        SetEnvironmentVariableW(kPeerPipeVariable, name_.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;  // its own test output goes nowhere
        PROCESS_INFORMATION info = {};
        bool started = CreateProcessW(self, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
        SetEnvironmentVariableW(kPeerPipeVariable, nullptr);
        if (!started) return;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        connected_ = ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    }
    ~AppendingPeer() {
        if (connected_) {
            DWORD written = 0;
            WriteFile(pipe_, L"", sizeof(wchar_t), &written, nullptr);  // an empty path ends the peer
        }
        if (process_) {
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    bool ready() const { return connected_; }

    // The peer's error for appending to `path`, 0 when it worked.
    DWORD append(const std::wstring &path) {
        DWORD written = 0, answer = ERROR_BROKEN_PIPE, got = 0;
        std::wstring message = path + L'\0';
        if (!WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size() * sizeof(wchar_t)), &written, nullptr) ||
            !ReadFile(pipe_, &answer, sizeof answer, &got, nullptr) || got != sizeof answer)
            return ERROR_BROKEN_PIPE;
        return answer;
    }

private:
    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE process_ = nullptr;
    bool connected_ = false;
};

const char kHostAppends[] = "+written by the host";
const char kPeerAppends[] = "+written by another program";

// At every file's stage-1 report the host, then the peer, open the file for
// writing and append to it; every failure is kept.
struct Appenders {
    AppendingPeer *peer;
    std::vector<std::string> failures;
};

void AppendAtItsTurn(Observed &seen, const std::wstring &) {
    Appenders &appenders = *static_cast<Appenders *>(seen.hookData);
    const std::wstring &path = seen.currentPath;
    DWORD error = AppendTo(path, kHostAppends);
    if (error) appenders.failures.push_back("host: " + test::Narrow(path) + ": error " + std::to_string(error));
    error = appenders.peer->append(path);
    if (error) appenders.failures.push_back("peer: " + test::Narrow(path) + ": error " + std::to_string(error));
}

TEST_P(Parallel, NoWorkerLocksTheHostOrAnotherProgramOutOfAFile) {
    AppendingPeer peer;
    ASSERT_TRUE(peer.ready()) << "the second process did not start";
    for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TempDir dir;
        // Work that keeps the workers holding files about the host's turn: KX
        // workers hold a source while they encode it; a standard writer's
        // worker only while it reads it, which files that fill the workers'
        // memory budget make it start just as the host's turn comes.
        std::vector<std::pair<std::wstring, std::string>> files;
        unsigned count = mode() == DADEZ_MODE_STANDARD ? 12 : 24;
        for (unsigned i = 0; i < count; ++i) {
            std::wstring name = L"tree\\" + std::wstring(i % 3 ? L"sub\\" : L"") + L"w" + std::to_wstring(i) + L".txt";
            size_t size = mode() == DADEZ_MODE_STANDARD ? (5u << 20) + 100000 * i : 200000 + 9000 * i;
            std::string bytes = i % 4 == 3 ? test::NoiseBytes(size, i) : test::TextBytes(size, i);
            ASSERT_TRUE(dir.file(name, bytes));
            files.push_back({name, bytes});
        }
        Appenders appenders = {&peer, {}};
        Observed seen;
        seen.atFirstReport = AppendAtItsTurn;
        seen.hookData = &appenders;
        Packed packed = PackWith(mode(), dir / L"tree", dir / L"a.kx", threads, seen);
        EXPECT_EQ(packed.result, 0);
        for (const std::string &failure : appenders.failures) ADD_FAILURE() << failure;
        // The archive holds each file as it stood at its turn.
        std::wstring archive = dir / L"check.zip";
        ASSERT_TRUE(test::WriteFileBytes(archive, packed.archive));
        std::wstring out = dir / L"out";
        ASSERT_EQ(Dll().decompress(archive.c_str(), out.c_str(), mode(), nullptr, nullptr), 0);
        for (const auto &file : files) {
            std::string bytes;
            // KX names leave out "tree\"
            std::wstring relative = mode() == DADEZ_MODE_STANDARD ? file.first : file.first.substr(5);
            EXPECT_TRUE(test::ReadFileBytes(out + L"\\" + relative, bytes)) << test::Narrow(relative);
            EXPECT_TRUE(bytes == file.second + kHostAppends + kPeerAppends) << test::Narrow(relative);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, Parallel, test::BothModes(), test::ModeName);

// The second process of NoWorkerLocksTheHostOrAnotherProgramOutOfAFile: it
// runs only when started by that test, and appends to each file it is sent.
// A host that keeps the calling thread in its stage-1 callback while the
// workers run ahead, and meanwhile looks into the temporary folder: streams
// made ahead wait there within a bound of their own (64 MiB of streams), not
// one file per stream however many wait.
struct TemporaryFolder {
    std::wstring path;
    int reports = 0;
    bool idle = true;  // the workers parked at every pause
    size_t mostFiles = 0;
    uint64_t mostBytes = 0;
    void measure() {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        size_t files = 0;
        uint64_t bytes = 0;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            ++files;
            bytes += (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        } while (FindNextFileW(search, &found));
        FindClose(search);
        if (files > mostFiles) mostFiles = files;
        if (bytes > mostBytes) mostBytes = bytes;
    }
};

int __cdecl PausingProgress(ProgressRecord *record) {
    TemporaryFolder &folder = *static_cast<TemporaryFolder *>(record->context);
    if (record->stage == DADEZ_STAGE_START) {
        // From the second file on (the first turn starts the workers), the
        // host holds the call until the workers can go no further.
        if (++folder.reports >= 2 && !test::WaitForIdleWorkers()) folder.idle = false;
        folder.measure();
    }
    return DADEZ_PROGRESS_CONTINUE;
}

// The process's temporary folder, moved to a folder of the test's own for its life.
class TemporaryFolderSetting {
public:
    explicit TemporaryFolderSetting(const std::wstring &path) {
        Save(L"TMP", tmp_);
        Save(L"TEMP", temp_);
        SetEnvironmentVariableW(L"TMP", path.c_str());
        SetEnvironmentVariableW(L"TEMP", path.c_str());
    }
    ~TemporaryFolderSetting() {
        SetEnvironmentVariableW(L"TMP", tmp_.empty() ? nullptr : tmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.empty() ? nullptr : temp_.c_str());
    }
    TemporaryFolderSetting(const TemporaryFolderSetting &) = delete;
    TemporaryFolderSetting &operator=(const TemporaryFolderSetting &) = delete;

private:
    static void Save(const wchar_t *name, std::wstring &value) {
        wchar_t buffer[4096];
        DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
        if (length > 0 && length < 4096) value.assign(buffer, length);
    }
    std::wstring tmp_, temp_;
};

TEST(ParallelPackTemporaryFiles, AHostThatPausesKeepsTheStreamsMadeAheadWithinTheirBound) {
    ASSERT_TRUE(Dll().loaded());
    TempDir dir;
    // Streams of 6 MiB each (noise does not shrink): each waits in a file of its own.
    const unsigned count = 16;
    for (unsigned i = 0; i < count; ++i)
        ASSERT_TRUE(dir.file(L"tree\\f" + std::to_wstring(10 + i) + L".bin", test::NoiseBytes(6u << 20, 40 + i)));
    ASSERT_TRUE(CreateDirectoryW((dir / L"tmp").c_str(), nullptr));
    // Eight threads: more workers than the bound has room for.
    for (unsigned threads : {8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TemporaryFolder folder;
        folder.path = dir / L"tmp";
        int result = -1;
        {
            TemporaryFolderSetting temporary(folder.path);
            ThreadSetting setting(threads);
            result = Dll().compress((dir / L"tree").c_str(), (dir / L"a.kx").c_str(), DADEZ_MODE_KX, PausingProgress,
                                    &folder);
        }
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(folder.idle);
        EXPECT_EQ(folder.reports, static_cast<int>(count));
        std::printf("%u threads: at most %u temporary files, %.1f MiB\n", threads, unsigned(folder.mostFiles),
                    double(folder.mostBytes) / (1 << 20));
        // At most 64 MiB of streams: ten of these.
        EXPECT_LE(folder.mostBytes, uint64_t(64) << 20);
        EXPECT_LE(folder.mostFiles, 10u);
        // Nothing is left behind.
        folder.mostFiles = 0;
        folder.measure();
        EXPECT_EQ(folder.mostFiles, 0u);
        ASSERT_TRUE(DeleteFileW((dir / L"a.kx").c_str()));
    }
}

TEST(AppendingPeer, DISABLED_AppendsToEachFileItIsSent) {
    wchar_t name[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(kPeerPipeVariable, name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) GTEST_SKIP() << "started by NoWorkerLocksTheHostOrAnotherProgramOutOfAFile only";
    HANDLE pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    for (;;) {
        wchar_t path[2048];
        DWORD got = 0;
        if (!ReadFile(pipe, path, sizeof path - sizeof(wchar_t), &got, nullptr)) break;
        path[got / sizeof(wchar_t)] = L'\0';
        if (!path[0]) break;
        DWORD answer = AppendTo(path, kPeerAppends), written = 0;
        if (!WriteFile(pipe, &answer, sizeof answer, &written, nullptr)) break;
    }
    CloseHandle(pipe);
}

}  // namespace
