/*
 * The least a host can do: load dadez.dll and make the one call, with no
 * progress callback and no logger, so the benchmark can set the command line
 * beside the library's own cost on the same tree.
 *   bench_barehost pack|unpack MODE PATH1 PATH2
 * pack: PATH1 the folder, PATH2 the archive path; unpack: PATH1 the archive,
 * PATH2 the destination. Exit code: the call's result (0 or 1), 2 for a usage
 * error, 3 when the library or its exports are missing.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "dadez.h"

typedef int(DADEZ_CALL *Operation)(const wchar_t *, const wchar_t *, int, ProgressCallback, void *);

int wmain(int argc, wchar_t **argv)
{
    HMODULE library;
    Operation operation;
    int pack, result;
    if (argc != 5 || (wcscmp(argv[1], L"pack") != 0 && wcscmp(argv[1], L"unpack") != 0)) {
        fwprintf(stderr, L"usage: bench_barehost pack|unpack MODE PATH1 PATH2\n");
        return 2;
    }
    pack = wcscmp(argv[1], L"pack") == 0;
    library = LoadLibraryW(L"dadez.dll");
    if (!library) return 3;
    operation = (Operation)(void *)GetProcAddress(library, pack ? "dadezCompressFolder" : "dadezDecompressFile");
    if (!operation) return 3;
    result = operation(argv[3], argv[4], _wtoi(argv[2]), NULL, NULL);
    FreeLibrary(library);
    return result;
}
