// Times, under Wine, the system calls that the writers and extractors make once
// per file, each on its own, so that a per-file cost can be split into its
// parts: metadata queries, opening and closing, the temporary file's steps,
// starting match-finder threads, committing encoder memory.
//   bench_wincalls_probe FOLDER [ROUNDS]
// FOLDER holds the files to query (its files, not its subfolders, are used; a
// scratch folder "probe-scratch" is made beside them for writes).
// Prints one line per call: "call <name> <median microseconds> <min> <max>",
// the median over ROUNDS rounds (default 5) of the mean over all files.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "probe_files.h"

namespace {

using probe::FilesIn;

// A row of the timing table. The name is the printed label and also the key by which the loop in
// wmain recognises the DeleteFileW row; run returns false on failure, which ends the whole
// program.
struct Call {
    const char *name;
    std::function<bool(size_t)> run;  // one call for file i
};

// The thread body does nothing, so the thread row measures only starting, finishing and joining a
// thread.
DWORD WINAPI ReturnAtOnce(void *) { return 0; }

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: bench_wincalls_probe FOLDER [ROUNDS]\n");
        return 2;
    }
    std::wstring folder = argv[1];
    // Text that is not a number reads as 0 and is raised to 1, so each row has at least one sample
    // and the median index below stays valid.
    int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    std::vector<std::wstring> files = FilesIn(folder);
    // An empty list must stop here because each round's time is later divided by the number of
    // files.
    if (files.empty()) {
        std::fwprintf(stderr, L"bench_wincalls_probe: no files in %ls\n", folder.c_str());
        return 1;
    }
    // The scratch folder is a sibling of the queried folder, which keeps the written files out of
    // the set being measured.
    std::wstring scratch = folder + L"\\..\\probe-scratch";
    // The result is ignored because the folder may already exist; if it really cannot be created,
    // the first row that writes a scratch file fails and reports it.
    CreateDirectoryW(scratch.c_str(), nullptr);
    std::vector<std::wstring> scratchFiles;
    // One scratch path per input file, w0, w1 and so on, lets the same index i serve both the
    // query rows and the write rows.
    for (size_t i = 0; i < files.size(); ++i) scratchFiles.push_back(scratch + L"\\w" + std::to_wstring(i));
    std::vector<char> buffer(65536, 'x');
    wchar_t temp[MAX_PATH + 1];

    // Returns an open handle that the caller must close. With share 0 the open fails while another
    // handle to the file has read or write access, so each row closes its handle before the next
    // call.
    auto openRead = [&](size_t i, DWORD share) {
        return CreateFileW(files[i].c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    };
    // The order of the rows matters: the CREATE_ALWAYS row makes the scratch files, the
    // OPEN_EXISTING rows need them, and DeleteFileW removes them last. The lambdas capture locals
    // by reference, so the table must not outlive wmain.
    std::vector<Call> calls = {
        {"GetFileAttributesW", [&](size_t i) { return GetFileAttributesW(files[i].c_str()) != INVALID_FILE_ATTRIBUTES; }},
        {"GetFileAttributesExW",
         [&](size_t i) {
             WIN32_FILE_ATTRIBUTE_DATA data;
             return GetFileAttributesExW(files[i].c_str(), GetFileExInfoStandard, &data) != FALSE;
         }},
        {"FindFirstFileW(one file)+FindClose",
         [&](size_t i) {
             WIN32_FIND_DATAW found;
             HANDLE h = FindFirstFileW(files[i].c_str(), &found);
             if (h == INVALID_HANDLE_VALUE) return false;
             FindClose(h);
             return true;
         }},
        {"GetFullPathNameW",
         [&](size_t i) {
             wchar_t full[MAX_PATH];
             // Any nonzero return passes, even the required length reported when the buffer is too
             // small, since the path itself is not used.
             return GetFullPathNameW(files[i].c_str(), MAX_PATH, full, nullptr) != 0;
         }},
        {"CreateFileW(read)+CloseHandle",
         [&](size_t i) {
             HANDLE h = openRead(i, 0);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"CreateFileW(read)+ReadFile 64K+CloseHandle",
         [&](size_t i) {
             HANDLE h = openRead(i, FILE_SHARE_READ);
             if (h == INVALID_HANDLE_VALUE) return false;
             DWORD got = 0;
             bool ok = ReadFile(h, buffer.data(), 65536, &got, nullptr) != FALSE;
             CloseHandle(h);
             return ok;
         }},
        {"CreateFileW(read)+GetFileSizeEx+CloseHandle",
         [&](size_t i) {
             HANDLE h = openRead(i, 0);
             if (h == INVALID_HANDLE_VALUE) return false;
             LARGE_INTEGER size;
             bool ok = GetFileSizeEx(h, &size) != FALSE;
             CloseHandle(h);
             return ok;
         }},
        {"GetTempPathW", [&](size_t) { return GetTempPathW(MAX_PATH + 1, temp) != 0; }},
        {"CoCreateGuid+StringFromGUID2",
         [&](size_t) {
             GUID guid;
             wchar_t text[40];
             // The braced GUID text takes 38 characters plus the terminator, so 40 is enough and a
             // zero return means failure.
             return CoCreateGuid(&guid) == S_OK && StringFromGUID2(guid, text, 40) != 0;
         }},
        {"CreateFileW(CREATE_ALWAYS)+WriteFile 4K+CloseHandle",
         [&](size_t i) {
             HANDLE h = CreateFileW(scratchFiles[i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
             if (h == INVALID_HANDLE_VALUE) return false;
             DWORD put = 0;
             bool ok = WriteFile(h, buffer.data(), 4096, &put, nullptr) != FALSE;
             CloseHandle(h);
             return ok;
         }},
        {"CreateFileW(OPEN_EXISTING, read)+ReadFile+CloseHandle (written file)",
         [&](size_t i) {
             HANDLE h = CreateFileW(scratchFiles[i].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
             if (h == INVALID_HANDLE_VALUE) return false;
             DWORD got = 0;
             // Asking for 64 KiB from a 4 KiB file still succeeds: ReadFile stops at the end of
             // the file and got becomes 4096.
             bool ok = ReadFile(h, buffer.data(), 65536, &got, nullptr) != FALSE;
             CloseHandle(h);
             return ok;
         }},
        {"CreateFileW(OPEN_EXISTING, write)+CloseHandle (written file)",
         [&](size_t i) {
             HANDLE h = CreateFileW(scratchFiles[i].c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"CreateFileW(OPEN_EXISTING, write)+SetFileTime+CloseHandle (written file)",
         [&](size_t i) {
             HANDLE h = CreateFileW(scratchFiles[i].c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
             if (h == INVALID_HANDLE_VALUE) return false;
             FILETIME when = {0x2A3B4C00u, 0x01D5F000u};
             // The null argument leaves the last access time alone; creation and last write times
             // get the same value.
             bool ok = SetFileTime(h, &when, nullptr, &when) != FALSE;
             CloseHandle(h);
             return ok;
         }},
        {"DeleteFileW", [&](size_t i) { return DeleteFileW(scratchFiles[i].c_str()) != FALSE; }},
        {"CreateThread+WaitForSingleObject+CloseHandle",
         [&](size_t) {
             HANDLE t = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
             if (!t) return false;
             // Waiting keeps finished or still starting threads from overlapping the next call and
             // its timing.
             WaitForSingleObject(t, INFINITE);
             CloseHandle(t);
             return true;
         }},
        {"CreateEvent+CloseHandle",
         [&](size_t) {
             HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
             return e && CloseHandle(e);
         }},
        {"VirtualAlloc 4 MiB commit, touch 64 KiB, VirtualFree",
         [&](size_t) {
             char *p = static_cast<char *>(VirtualAlloc(nullptr, 4u << 20, MEM_COMMIT, PAGE_READWRITE));
             if (!p) return false;
             // One write per 4 KiB page touches 16 pages; the rest of the 4 MiB is committed but
             // never used.
             for (size_t k = 0; k < 65536; k += 4096) p[k] = 1;
             // MEM_RELEASE requires size 0 and frees the whole region that VirtualAlloc reserved.
             return VirtualFree(p, 0, MEM_RELEASE) != FALSE;
         }},
        {"malloc 256 KiB + free",
         [&](size_t) {
             void *p = std::malloc(256u << 10);
             std::free(p);
             return p != nullptr;
         }},
    };

    // All rounds of one row finish before the next row starts, so files made by one row are there
    // for all rounds of the later ones.
    for (const Call &call : calls) {
        std::vector<double> perCall;
        for (int r = 0; r < rounds; ++r) {
            double start = probe::NowMicroseconds();
            for (size_t i = 0; i < files.size(); ++i) {
                // A single failure ends the run, so no average ever includes a failed call.
                if (!call.run(i)) {
                    std::fwprintf(stderr, L"bench_wincalls_probe: %hs failed on %ls (error %lu)\n", call.name,
                                  files[i].c_str(), static_cast<unsigned long>(GetLastError()));
                    return 1;
                }
            }
            // One sample is the round's mean per file: 200 files in 3000 microseconds give 15. The
            // sample is taken before the files are recreated, so that work is not timed.
            perCall.push_back((probe::NowMicroseconds() - start) / static_cast<double>(files.size()));
            // The written files are deleted by their own call; recreate them for
            // the next round of the calls that read them.
            if (std::string(call.name) == "DeleteFileW" && r + 1 < rounds) {
                // With 5 rounds this runs after the first four; the last round leaves the files
                // deleted, so the scratch folder can be removed. Empty files suffice for deleting.
                for (size_t i = 0; i < files.size(); ++i) {
                    HANDLE h = CreateFileW(scratchFiles[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
                    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
                }
            }
        }
        std::sort(perCall.begin(), perCall.end());
        // After sorting, front and back are the minimum and maximum. Five samples take index 2,
        // the middle one; four also take index 2, the upper of the two middle values.
        std::printf("call %-70s %9.1f %9.1f %9.1f\n", call.name, perCall[perCall.size() / 2], perCall.front(),
                    perCall.back());
    }
    // RemoveDirectoryW removes only an empty folder, so this relies on the final DeleteFileW
    // round.
    RemoveDirectoryW(scratch.c_str());
    return 0;
}
