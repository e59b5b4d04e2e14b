/*
 * A host of dadez.dll in C that looks into archives before trusting them:
 * checks that the DLL beside it is the one its header describes, sets the
 * worker count, packs a small folder into a KX archive, lists the archive
 * (every entry's name, size, time and whether unpacking would refuse it),
 * tests it (every entry decoded and checked, nothing written), then damages
 * a copy and sees the test fail with the library's record. Exit code 0 when
 * everything went as it should.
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

struct Listed {
    int files;
    int folders;
    int refused;
    DadezUInt64 bytes;
};

/* Failures are shown and counted; trace records are left out. */
static void on_log(void *context, int level, const wchar_t *module, const wchar_t *tag, const wchar_t *text)
{
    int *failures = (int *)context;
    (void)module;
    if (level < DADEZ_LOG_WARNING) return;
    ++*failures;
    fwprintf(stderr, L"  record [%d %ls] %ls\n", level, tag, text);
}

/* One line per entry; the record and its texts are valid during the call only. */
static int DADEZ_CALL on_entry(const DadezEntry *entry)
{
    struct Listed *listed = (struct Listed *)entry->context;
    if (entry->isFolder) ++listed->folders;
    else ++listed->files;
    listed->bytes += entry->size;
    if (entry->refusal) ++listed->refused;
    wprintf(L"  %-24ls %8lu bytes  crc %08x%ls%ls\n", entry->name, (unsigned long)entry->size, entry->crc32,
            entry->refusal ? L"  refused: " : L"", entry->refusal ? entry->refusal : L"");
    return 0; /* go on; any other value stops the listing */
}

static int write_file(const wchar_t *path, const char *bytes, DWORD length)
{
    DWORD written = 0;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL ok;
    if (file == INVALID_HANDLE_VALUE) return 0;
    ok = WriteFile(file, bytes, length, &written, NULL);
    CloseHandle(file);
    return ok && written == length;
}

/* A copy of `from` with one byte of its first entry's data changed. */
static int damaged_copy(const wchar_t *from, const wchar_t *to)
{
    static char bytes[1 << 16];
    DWORD got = 0;
    HANDLE file = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    BOOL ok;
    if (file == INVALID_HANDLE_VALUE) return 0;
    ok = ReadFile(file, bytes, sizeof bytes, &got, NULL);
    CloseHandle(file);
    if (!ok || got < 200) return 0;
    bytes[100] ^= 0x55;
    return write_file(to, bytes, got);
}

static int folder_exists(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int main(void)
{
    static DadezLog receiver;
    static const char text[] = "Listing and testing an archive before unpacking it.\n";
    struct Listed listed = {0, 0, 0, 0};
    wchar_t base[MAX_PATH], folder[MAX_PATH], sub[MAX_PATH], file[MAX_PATH], other[MAX_PATH];
    wchar_t archive[MAX_PATH], damaged[MAX_PATH], nowhere[MAX_PATH];
    int failures = 0, listedResult, tested, testedDamaged, i;

    if (dadezGetVersion() != DADEZ_VERSION_NUMBER) {
        fwprintf(stderr, L"dadez.dll is version %d.%d.%d, not the header's\n", dadezGetVersion() >> 16,
                 (dadezGetVersion() >> 8) & 0xFF, dadezGetVersion() & 0xFF);
        return 1;
    }
    dadezLogInit(&receiver, on_log, &failures);
    dadezSetLogger(dadezLogCallback(&receiver), dadezLogObject(&receiver));
    dadezSetWorkerCount(2); /* speed only: the same archives, reports and records for any count */

    GetTempPathW(MAX_PATH, base);
    swprintf(folder, MAX_PATH, L"%lsdadez-list-example-%lu", base, GetCurrentProcessId());
    swprintf(sub, MAX_PATH, L"%ls\\notes", folder);
    swprintf(file, MAX_PATH, L"%ls\\readme.txt", folder);
    swprintf(other, MAX_PATH, L"%ls\\notes\\n%d.txt", folder, 0);
    swprintf(archive, MAX_PATH, L"%ls.kx", folder);
    swprintf(damaged, MAX_PATH, L"%ls-damaged.kx", folder);
    swprintf(nowhere, MAX_PATH, L"%ls-never-made", folder);
    CreateDirectoryW(folder, NULL);
    CreateDirectoryW(sub, NULL);
    if (!write_file(file, text, (DWORD)strlen(text))) return 1;
    for (i = 0; i < 3; ++i) {
        swprintf(other, MAX_PATH, L"%ls\\notes\\n%d.txt", folder, i);
        if (!write_file(other, text, (DWORD)strlen(text))) return 1;
    }
    if (dadezCompressFolder(folder, archive, DADEZ_MODE_KX, NULL, NULL) != 0) return 1;

    wprintf(L"%ls:\n", archive);
    listedResult = dadezListArchive(archive, DADEZ_MODE_KX, on_entry, &listed);
    wprintf(L"  %d files, %d folders, %lu bytes, %d refused\n", listed.files, listed.folders,
            (unsigned long)listed.bytes, listed.refused);
    /* Testing checks everything unpacking into `nowhere` would, and creates nothing. */
    tested = dadezTestArchive(archive, nowhere, DADEZ_MODE_KX, NULL, NULL);
    wprintf(L"  test: %ls\n", tested == 0 ? L"sound" : L"would not unpack whole");

    if (!damaged_copy(archive, damaged)) return 1;
    wprintf(L"%ls:\n", damaged);
    testedDamaged = dadezTestArchive(damaged, nowhere, DADEZ_MODE_KX, NULL, NULL);
    wprintf(L"  test: %ls\n", testedDamaged == 0 ? L"sound" : L"would not unpack whole");

    DeleteFileW(damaged);
    DeleteFileW(archive);
    for (i = 0; i < 3; ++i) {
        swprintf(other, MAX_PATH, L"%ls\\notes\\n%d.txt", folder, i);
        DeleteFileW(other);
    }
    DeleteFileW(file);
    RemoveDirectoryW(sub);
    RemoveDirectoryW(folder);
    dadezSetLogger(dadezLogCallback(NULL), NULL);
    return listedResult == 0 && listed.files == 4 && listed.folders == 1 && listed.refused == 0 &&
                   listed.bytes == 4 * strlen(text) && tested == 0 && testedDamaged == 1 && failures == 1 &&
                   !folder_exists(nowhere)
               ? 0
               : 1;
}
