#include "util/ZipContainer.h"

#include <share.h>
#include <stdio.h>
#include <wchar.h>

voidpf ZCALLBACK OpenFileUtf16(voidpf, const char *path, int mode) {
    const wchar_t *modeText = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        modeText = L"rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        modeText = L"r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        modeText = L"wb";
    if (!path || !modeText) return nullptr;

    // Readers share with readers only; a writer shares with nobody. Asked for
    // explicitly, since runtimes differ in what the secure open grants.
    int sharing = modeText[0] == L'r' && modeText[1] == L'b' ? _SH_DENYWR : _SH_DENYRW;
    return _wfsopen(reinterpret_cast<const wchar_t *>(path), modeText, sharing);
}

zlib_filefunc_def Utf16FileFunctions() {
    zlib_filefunc_def functions;
    fill_fopen_filefunc(&functions);
    functions.zopen_file = OpenFileUtf16;
    functions.opaque = nullptr;
    return functions;
}

zipFile CreateArchiveUtf16(const wchar_t *path) {
    zlib_filefunc_def functions = Utf16FileFunctions();
    return zipOpen2(reinterpret_cast<const char *>(path), APPEND_STATUS_CREATE, nullptr, &functions);
}

unzFile OpenArchiveUtf16(const wchar_t *path) {
    zlib_filefunc_def functions = Utf16FileFunctions();
    return unzOpen2(reinterpret_cast<const char *>(path), &functions);
}
