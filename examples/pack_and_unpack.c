/*
 * A minimal host of dadez.dll in C: makes a small folder, packs it into a KX
 * archive and into a standard ZIP archive, unpacks both and checks that the
 * files came back, and that a call that fails says why through the logger.
 * Exit code 0 when everything matched.
 *
 * Build: link with dadez.lib (MSVC) or libdadez.dll.a (mingw-w64), or with the
 * CMake target dadez::dadez; run with dadez.dll beside the program.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "dadez.h"
#include "dadez_log.h"

/* Log records arrive here already formatted (dadez_log.h does it). Failures
   (levels 40 and 50) are shown and counted; the KX writer's trace records
   (DADEZ_LOG_TRACE) are left out. */
static void on_log(void *context, int level, const wchar_t *module, const wchar_t *tag, const wchar_t *text)
{
    int *failures = (int *)context;
    if (level < DADEZ_LOG_WARNING) return;
    ++*failures;
    fwprintf(stderr, L"[%d %ls %ls] %ls\n", level, module, tag, text);
}

/* Counts the files as they start, and handles every item. */
static int DADEZ_CALL on_progress(ProgressRecord *record)
{
    int *files = (int *)record->context;
    if (record->stage == DADEZ_STAGE_START) ++*files;
    return DADEZ_PROGRESS_CONTINUE;
}

static int write_file(const wchar_t *path, const char *text)
{
    DWORD written = 0;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL ok;
    if (file == INVALID_HANDLE_VALUE) return 0;
    ok = WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
    return ok && written == strlen(text);
}

static int file_holds(const wchar_t *path, const char *text)
{
    char buffer[256];
    DWORD got = 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    BOOL ok;
    if (file == INVALID_HANDLE_VALUE) return 0;
    ok = ReadFile(file, buffer, sizeof buffer, &got, NULL);
    CloseHandle(file);
    return ok && got == strlen(text) && memcmp(buffer, text, got) == 0;
}

static void join(wchar_t *out, const wchar_t *folder, const wchar_t *name)
{
    _snwprintf(out, MAX_PATH - 1, L"%ls\\%ls", folder, name);
    out[MAX_PATH - 1] = L'\0';
}

static void remove_tree(const wchar_t *path)
{
    WIN32_FIND_DATAW found;
    wchar_t pattern[MAX_PATH], child[MAX_PATH];
    HANDLE listing;
    join(pattern, path, L"*");
    listing = FindFirstFileW(pattern, &found);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
            join(child, path, found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(child);
            else DeleteFileW(child);
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }
    RemoveDirectoryW(path);
}

static int check(int condition, const char *what)
{
    printf("%s: %s\n", condition ? "ok  " : "FAIL", what);
    return condition;
}

int main(void)
{
    static const char first[] = "first file\n";
    static const char second[] = "second file, in a subfolder\n";
    wchar_t temp[MAX_PATH], work[MAX_PATH], sample[MAX_PATH], sub[MAX_PATH], path[MAX_PATH];
    wchar_t kx[MAX_PATH], zip[MAX_PATH], out_kx[MAX_PATH], out_zip[MAX_PATH], base[MAX_PATH];
    wchar_t nowhere[MAX_PATH];
    int files = 0, failures = 0, ok = 1;
    static DadezLog receiver; /* installed for the whole run */

    GetTempPathW(MAX_PATH, temp);
    _snwprintf(work, MAX_PATH - 1, L"%lsdadez-example-%lu", temp, (unsigned long)GetCurrentProcessId());
    work[MAX_PATH - 1] = L'\0';
    join(sample, work, L"sample");
    join(sub, sample, L"sub");
    join(kx, work, L"sample.kx");
    join(zip, work, L"sample.zip"); /* mode 0 writes beside the folder, named after it */
    join(out_kx, work, L"out-kx");
    join(out_zip, work, L"out-zip");
    remove_tree(work);
    CreateDirectoryW(work, NULL);
    CreateDirectoryW(sample, NULL);
    CreateDirectoryW(sub, NULL);
    join(path, sample, L"first.txt");
    ok &= check(write_file(path, first), "sample file written");
    join(path, sub, L"second.txt");
    ok &= check(write_file(path, second), "sample file in a subfolder written");

    /* Every record, with its module, through one plain callback. */
    dadezLogInit(&receiver, on_log, &failures);
    dadezSetLogger(dadezLogCallback(&receiver), dadezLogObject(&receiver));

    /* KX archive (mode 1): written where archivePath says; names relative to the folder. */
    ok &= check(dadezCompressFolder(sample, kx, DADEZ_MODE_KX, on_progress, &files) == 0 && files == 2,
                "packed into a KX archive, two files reported");
    ok &= check(dadezDecompressFile(kx, out_kx, DADEZ_MODE_KX, NULL, NULL) == 0, "KX archive unpacked");
    join(path, out_kx, L"first.txt");
    ok &= check(file_holds(path, first), "first file restored from KX");
    join(path, out_kx, L"sub\\second.txt");
    ok &= check(file_holds(path, second), "second file restored from KX");

    /* Standard archive (mode 0): the archive path is ignored; entry names
       start with the folder's own name. */
    files = 0;
    ok &= check(dadezCompressFolder(sample, L"", DADEZ_MODE_STANDARD, on_progress, &files) == 0 && files == 2,
                "packed into a standard archive, two files reported");
    ok &= check(GetFileAttributesW(zip) != INVALID_FILE_ATTRIBUTES, "standard archive beside the folder");
    ok &= check(dadezDecompressFile(zip, out_zip, DADEZ_MODE_STANDARD, NULL, NULL) == 0,
                "standard archive unpacked");
    ok &= check(failures == 0, "no failure logged so far");
    join(base, out_zip, L"sample");
    join(path, base, L"first.txt");
    ok &= check(file_holds(path, first), "first file restored from ZIP");
    join(path, base, L"sub\\second.txt");
    ok &= check(file_holds(path, second), "second file restored from ZIP");

    /* A call that fails says why: a KX archive in a folder that does not exist. */
    join(nowhere, work, L"no such folder\\sample.kx");
    ok &= check(dadezCompressFolder(sample, nowhere, DADEZ_MODE_KX, NULL, NULL) == 1 && failures == 1,
                "an archive that cannot be created gives 1 and one logged failure");

    /* Results for bad arguments: no exception, no crash, just 1. */
    ok &= check(dadezCompressFolder(sample, kx, 7, NULL, NULL) == 1, "an unknown mode gives 1");
    ok &= check(dadezDecompressFile(NULL, out_kx, DADEZ_MODE_KX, NULL, NULL) == 1, "a null path gives 1");

    remove_tree(work);
    printf("%s\n", ok ? "example host: all checks passed" : "example host: some checks FAILED");
    return ok ? 0 : 1;
}
