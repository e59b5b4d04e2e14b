// The Wine mutation run: seed archives of both formats, mutated
// deterministically, each extracted by dadez.dll into a fresh folder on a
// worker thread. A case fails when the call does not return within its bound
// (hang), the process dies (crash: the exception filter reports the case), or
// anything appears outside the destination (escape).
//   robust_mutate --kx-seeds DIR --standard-seeds DIR --work DIR
//                 [--cases N] [--seconds S] [--timeout-ms T] [--first K]
// Prints one line of figures at the end; exit code 0 only when every case held.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "Mutations.h"
#include "Sandbox.h"
#include "dadez.h"

namespace {

// The mode is the one for the folder the seed came from; the loop passes it to the library except
// in the cases that cross formats.
struct Seed {
    std::wstring name;
    std::string bytes;
    int mode;
};

// Running with `--first K --cases 1` rebuilds case K alone, provided both seed folders hold the
// same files, because a case depends on its number and on the number and order of the seeds.
struct Options {
    std::wstring kxSeeds, standardSeeds, work;
    unsigned long cases = 3000;
    unsigned long seconds = 120;
    unsigned long timeoutMs = 15000;
    unsigned long first = 0;
};

// The worker thread adds to `logRecords` and `protocolFaults` through the callbacks, the main
// thread to the rest while no call is running. `kxCases` and `standardCases` go by the mode passed
// to the library, not by the seed's format. A hang adds to `cases` but to neither of them, and a
// crash adds to none of the three.
struct Figures {
    unsigned long cases = 0, kxCases = 0, standardCases = 0;
    unsigned long succeeded = 0, failed = 0, otherResults = 0;
    unsigned long crashes = 0, hangs = 0, escapes = 0, protocolFaults = 0;
    unsigned long byKind[robust::kMutationKinds] = {};
    unsigned long logRecords = 0;
};

// Global because the exception filter receives only the exception, yet must report the case and
// keep its archive.
Figures figures;
DWORD startTicks = 0;
std::wstring artifactFolder;
std::string currentArchive;
unsigned long currentCase = 0;
// Points into a string local to the loop body, so it may be read only while that case is being
// handled.
const char *currentDetail = "";

template <class T> T ProcAddress(HMODULE module, const char *name) {
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// An empty file is a success with empty `bytes`; a read that returns fewer bytes than the file's
// size is a failure.
bool ReadAll(const std::wstring &path, std::string &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(h, nullptr), got = 0;
    bytes.assign(size, '\0');
    BOOL ok = size == 0 || ReadFile(h, &bytes[0], size, &got, nullptr);
    CloseHandle(h);
    return ok && got == size;
}

bool WriteAll(const std::wstring &path, const std::string &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

// Attributes are reset first because Windows refuses to delete a read-only item, and an extraction
// may have set that flag. Children go before their folder, and the search handle is closed before
// RemoveDirectoryW, which needs the folder empty and not held open. A missing path is no error,
// and failed deletions are not reported.
void RemoveTree(const std::wstring &path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL | (a & FILE_ATTRIBUTE_DIRECTORY));
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// A case picks its seed by index, so the order found here decides which archive a case number
// stands for. A missing folder adds nothing, and a file that cannot be read is left out, which
// shifts the index of those after it.
void LoadSeeds(const std::wstring &folder, int mode, std::vector<Seed> &seeds) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    std::set<std::wstring> names;  // sorted, so the order is the same everywhere
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    for (const std::wstring &name : names) {
        Seed seed{name, "", mode};
        if (ReadAll(folder + L"\\" + name, seed.bytes)) seeds.push_back(seed);
    }
}

void PrintFigures(FILE *out) {
    // Unsigned subtraction gives the right span even if the tick counter wraps once during the
    // run.
    double seconds = (GetTickCount() - startTicks) / 1000.0;
    std::fprintf(out,
                 "mutation: cases %lu (kx %lu, standard %lu), seconds %.1f, crashes %lu, hangs %lu, "
                 "escapes %lu, protocol faults %lu; results: success %lu, failure %lu, other %lu; "
                 "log records %lu; by kind:",
                 figures.cases, figures.kxCases, figures.standardCases, seconds, figures.crashes,
                 figures.hangs, figures.escapes, figures.protocolFaults, figures.succeeded,
                 figures.failed, figures.otherResults, figures.logRecords);
    for (int k = 0; k < robust::kMutationKinds; ++k)
        std::fprintf(out, " %s %lu", robust::KindName(static_cast<robust::MutationKind>(k)), figures.byKind[k]);
    std::fprintf(out, "\n");
    // TerminateProcess does not flush stdio buffers, so without this the crash and hang reports
    // could be lost; both callers print the figures last, just before ending the process.
    std::fflush(out);
}

// Writes the bytes held in memory, not the file the library was given. A crash in case 17 gives
// `crash-17.zip`. The folder lies beside `case`, so clearing a case leaves it alone, and an
// artifact kept from one case is already in the next case's first listing.
void SaveArtifact(const char *what) {
    wchar_t name[64];
    _snwprintf(name, 63, L"\\%hs-%lu.zip", what, currentCase);
    // _snwprintf adds no terminator when the text fills the limit.
    name[63] = L'\0';
    CreateDirectoryW(artifactFolder.c_str(), nullptr);
    WriteAll(artifactFolder + name, currentArchive);
    std::fprintf(stdout, "%s in case %lu (%s); archive kept as %ls%ls\n", what, currentCase, currentDetail,
                 artifactFolder.c_str(), name);
}

// Runs on the thread that faulted and ends the process with code 4, so the first crash ends the
// run and the cases after it are not tried.
LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
    ++figures.crashes;
    std::fprintf(stdout, "exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    SaveArtifact("crash");
    PrintFigures(stdout);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Every record is formatted, so hostile names in the arguments are read as a host would.
void __cdecl CountRecord(int, const wchar_t *, const wchar_t *, const wchar_t *, const wchar_t *,
                         const wchar_t *format, ...) {
    // The text itself is discarded. Longer records are cut at 2047 characters, and as nothing
    // reads the buffer a missing terminator does not matter.
    wchar_t text[2048];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 2047, format, args);
    va_end(args);
    ++figures.logRecords;
}

// Start and end reports must carry both name and path, a data report must lack at least one of
// them, and any other stage is a fault. Faults are only counted, so the extraction goes on and the
// run fails at the end.
int __cdecl CheckProgress(ProgressRecord *record) {
    bool named = record->itemName != nullptr && record->itemPath != nullptr;
    bool valid = (record->stage == DADEZ_STAGE_START && named) || (record->stage == DADEZ_STAGE_DATA && !named) ||
                 (record->stage == DADEZ_STAGE_END && named);
    if (!valid) ++figures.protocolFaults;
    return DADEZ_PROGRESS_CONTINUE;
}

// Lives on the main thread's stack while the worker uses it, so the loop body must not be left
// before the worker has finished.
struct Job {
    decltype(&dadezDecompressFile) decompress;
    std::wstring archive, destination;
    int mode;
    bool withCallback;
    int result;
};

// The call runs on its own thread so that the main thread can put a time limit on waiting for it.
DWORD WINAPI RunJob(void *parameter) {
    Job *job = static_cast<Job *>(parameter);
    job->result = job->decompress(job->archive.c_str(), job->destination.c_str(), job->mode,
                                  job->withCallback ? CheckProgress : nullptr, nullptr);
    return 0;
}

bool ParseOptions(int argc, wchar_t **argv, Options &options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::wstring key = argv[i], value = argv[i + 1];
        if (key == L"--kx-seeds") options.kxSeeds = value;
        else if (key == L"--standard-seeds") options.standardSeeds = value;
        else if (key == L"--work") options.work = value;
        else if (key == L"--cases") options.cases = wcstoul(value.c_str(), nullptr, 10);
        else if (key == L"--seconds") options.seconds = wcstoul(value.c_str(), nullptr, 10);
        else if (key == L"--timeout-ms") options.timeoutMs = wcstoul(value.c_str(), nullptr, 10);
        else if (key == L"--first") options.first = wcstoul(value.c_str(), nullptr, 10);
        else return false;
    }
    return !options.kxSeeds.empty() && !options.standardSeeds.empty() && !options.work.empty();
}

}  // namespace

// Exit codes: 0 when all held, 1 when a case or a callback check failed, 2 for bad options, no
// seeds or a failed setup step, 3 without the library, 4 after a crash and 5 after a hang.
int wmain(int argc, wchar_t **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: robust_mutate --kx-seeds DIR --standard-seeds DIR --work DIR "
                             "[--cases N] [--seconds S] [--timeout-ms T] [--first K]\n");
        return 2;
    }
    std::vector<Seed> seeds;
    LoadSeeds(options.kxSeeds, DADEZ_MODE_KX, seeds);
    LoadSeeds(options.standardSeeds, DADEZ_MODE_STANDARD, seeds);
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds found\n");
        return 2;
    }
    HMODULE library = LoadLibraryW(L"dadez.dll");
    if (!library) {
        std::fprintf(stderr, "dadez.dll not found\n");
        return 3;
    }
    auto decompress = ProcAddress<decltype(&dadezDecompressFile)>(library, "dadezDecompressFile");
    auto setLogger = ProcAddress<decltype(&dadezSetLogger)>(library, "dadezSetLogger");
    setLogger(CountRecord, nullptr);
    SetUnhandledExceptionFilter(OnCrash);
    // Keeps system error dialogs from stopping an unattended run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    artifactFolder = options.work + L"\\artifacts";
    const std::wstring caseFolder = options.work + L"\\case";
    // Relative to the work folder, as the listing compares its skip path with relative paths. From
    // `out`, five `..` steps reach `case` and six reach the work folder, both still inside the
    // listed tree.
    const std::wstring inner = L"case\\d1\\d2\\d3\\d4\\out";  // deep, so climbing names stay in view
    const std::wstring archive = caseFolder + L"\\a.zip";
    const std::wstring destination = options.work + L"\\" + inner;
    CreateDirectoryW(options.work.c_str(), nullptr);
    // Computed once, since the destination is the same path in each case. These places are tested
    // for mere existence, so a file of this name left there before the run counts as an escape.
    std::vector<std::wstring> spots = robust::EscapeSpots(destination, L"dadez_x");
    startTicks = GetTickCount();

    for (unsigned long i = options.first; i < options.first + options.cases; ++i) {
        // Checked between cases only, so the last case may run past the limit. Stopping here does
        // not fail the run.
        if (GetTickCount() - startTicks > options.seconds * 1000ul) break;
        // Each case has its own generator, seeded from its number, so it does not depend on the
        // cases before it. The kind is drawn before the mutation draws from the same generator;
        // changing that order changes what each case number means.
        robust::Random random(0xDADE2000ull + i * 0x9E3779B9ull);
        const Seed &seed = seeds[i % seeds.size()];
        robust::MutationKind kind = static_cast<robust::MutationKind>(random.below(robust::kMutationKinds));
        robust::Mutation mutation = robust::Mutate(seed.bytes, kind, random);
        int other = seed.mode == DADEZ_MODE_KX ? DADEZ_MODE_STANDARD : DADEZ_MODE_KX;
        int mode = i % 5 == 4 ? other : seed.mode;  // every fifth case crosses formats
        std::string detail = std::string(robust::KindName(kind)) + " of " +
                             std::string(seed.name.begin(), seed.name.end()) + ", mode " +
                             std::to_string(mode) + ": " + mutation.detail;
        // Set before the library is called, so that a crash inside it is reported with this case's
        // number, detail and archive.
        currentCase = i;
        currentDetail = detail.c_str();
        currentArchive = mutation.bytes;

        // Leftovers must go before the first listing: an item already present would not show up as
        // new if this case created it again. CreateDirectoryW makes one level at a time, hence
        // parent before child; `out` itself is not created here.
        RemoveTree(caseFolder);
        CreateDirectoryW(caseFolder.c_str(), nullptr);
        CreateDirectoryW((caseFolder + L"\\d1").c_str(), nullptr);
        CreateDirectoryW((caseFolder + L"\\d1\\d2").c_str(), nullptr);
        CreateDirectoryW((caseFolder + L"\\d1\\d2\\d3").c_str(), nullptr);
        CreateDirectoryW((caseFolder + L"\\d1\\d2\\d3\\d4").c_str(), nullptr);
        if (!WriteAll(archive, mutation.bytes)) {
            std::fprintf(stderr, "cannot write case %lu\n", i);
            return 2;
        }
        // Taken after the archive is written, or `case\a.zip` would be reported as an escape in
        // each case.
        std::set<std::wstring> before = robust::TreeOf(options.work, inner);

        // Odd cases run with the progress callback, even ones without. The -1 would be counted
        // among the other results if the call did not replace it.
        Job job{decompress, archive, destination, mode, i % 2 == 1, -1};
        HANDLE worker = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
        if (!worker) return 2;
        DWORD waited = WaitForSingleObject(worker, options.timeoutMs);
        if (waited != WAIT_OBJECT_0) {
            ++figures.hangs;
            ++figures.cases;
            SaveArtifact("hang");
            PrintFigures(stdout);
            // The worker may still be using `job` and the case folder, so the loop cannot go on to
            // another case.
            TerminateProcess(GetCurrentProcess(), 5);
        }
        CloseHandle(worker);

        ++figures.cases;
        ++(mode == DADEZ_MODE_KX ? figures.kxCases : figures.standardCases);
        ++figures.byKind[static_cast<int>(kind)];
        // A result of 1 is an accepted outcome for a damaged archive; a value other than 0 or 1
        // fails the run.
        if (job.result == 0) ++figures.succeeded;
        else if (job.result == 1) ++figures.failed;
        else ++figures.otherResults;

        std::set<std::wstring> after = robust::TreeOf(options.work, inner);
        std::vector<std::wstring> added = robust::NewItems(before, after);
        std::vector<std::wstring> escaped = robust::ExistingSpots(spots);
        // One case counts as one escape however many items it left, and a file may appear in both
        // lists.
        if (!added.empty() || !escaped.empty()) {
            ++figures.escapes;
            for (const std::wstring &item : added) std::fprintf(stdout, "  outside: %ls\n", item.c_str());
            for (const std::wstring &spot : escaped) {
                std::fprintf(stdout, "  escaped to: %ls\n", spot.c_str());
                // Without removal, the same file would be found again and charged to the cases
                // that follow.
                RemoveTree(spot);
            }
            SaveArtifact("escape");
        }
    }
    RemoveTree(caseFolder);
    PrintFigures(stdout);
    bool held = figures.crashes == 0 && figures.hangs == 0 && figures.escapes == 0 &&
                figures.protocolFaults == 0 && figures.otherResults == 0;
    return held ? 0 : 1;
}
