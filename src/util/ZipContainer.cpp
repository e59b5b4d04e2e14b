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

// The container keeps offsets in 32 unsigned bits; the C runtime's plain ftell
// and fseek stop at 2 GiB, so the 64-bit forms carry archives up to 4 GiB.
long ZCALLBACK TellFile4GiB(voidpf, voidpf stream) {
    __int64 position = _ftelli64(static_cast<FILE *>(stream));
    if (position < 0 || position >= 0xFFFFFFFFll) return -1;
    return static_cast<long>(static_cast<unsigned long>(position));
}

long ZCALLBACK SeekFile4GiB(voidpf, voidpf stream, uLong offset, int origin) {
    int whence;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
    case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
    case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
    default: return -1;
    }
    // The container only ever seeks forward or to an absolute offset.
    return _fseeki64(static_cast<FILE *>(stream), static_cast<__int64>(offset), whence) == 0 ? 0 : -1;
}

zlib_filefunc_def Utf16FileFunctions() {
    zlib_filefunc_def functions;
    fill_fopen_filefunc(&functions);
    functions.zopen_file = OpenFileUtf16;
    functions.ztell_file = TellFile4GiB;
    functions.zseek_file = SeekFile4GiB;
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
