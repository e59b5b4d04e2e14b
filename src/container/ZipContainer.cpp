/*
 * Connects the ZIP container's file callbacks to ArchiveStream, so archives are named by UTF-16
 * paths and their bytes pass through its buffers. The open routine allocates a stream, and the
 * container hands that pointer to the other callbacks until the close callback deletes it.
 * Creating an archive uses the 32-bit table; reading uses the 64-bit one, whose open and tell wrap
 * the 32-bit routines and whose seek also accepts steps back. After a refused open, a separate
 * diagnosis examines the file through Windows calls of its own.
 */
#include "container/ZipContainer.h"
#include "platform/FileUtils.h"

#include <share.h>
#include <stdio.h>
#include <wchar.h>

#include <new>
#include <vector>

#include "container/ArchiveChecks.h"
#include "container/ArchiveStream.h"
#include "platform/FailureText.h"
#include "platform/Handles.h"

using ArchiveIo::ArchiveStream;

namespace {

ArchiveStream *StreamOf(voidpf stream) { return static_cast<ArchiveStream *>(stream); }

uLong ZCALLBACK ReadArchive(voidpf, voidpf stream, void *buffer, uLong size) {
    return static_cast<uLong>(StreamOf(stream)->read(buffer, size));
}

uLong ZCALLBACK WriteArchive(voidpf, voidpf stream, const void *buffer, uLong size) {
    return static_cast<uLong>(StreamOf(stream)->write(buffer, size));
}

// The stream object is deleted even when closing fails, so the handle is dead after this call
// either way. Held writes are flushed here, which makes EOF the last chance to learn that an
// archive is incomplete.
int ZCALLBACK CloseArchive(voidpf, voidpf stream) {
    ArchiveStream *archive = StreamOf(stream);
    bool closed = archive->close();
    delete archive;
    return closed ? 0 : EOF;
}

int ZCALLBACK ArchiveError(voidpf, voidpf stream) { return StreamOf(stream)->failed() ? 1 : 0; }

}  // namespace

voidpf ZCALLBACK OpenFileUtf16(voidpf, const char *path, int mode) {
    const wchar_t *modeText = nullptr;
    // Reading is tested first because a read open also carries the EXISTING flag: mode 5 (READ 1 +
    // EXISTING 4) masks to 1 and gets "rb", where testing EXISTING first would open it for
    // writing.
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
    FILE *file = _wfsopen(SystemPath(reinterpret_cast<const wchar_t *>(path)).get(), modeText, sharing);
    if (!file) return nullptr;
    ArchiveStream *stream = new (std::nothrow) ArchiveStream(file);
    // Until a stream object exists nothing else owns the file, so it is closed here.
    if (!stream) fclose(file);
    return stream;
}

// The container keeps offsets in 32 unsigned bits: positions below 4 GiB reach
// it whole, and beyond that tell answers -1.
long ZCALLBACK TellFile4GiB(voidpf, voidpf stream) {
    uint64_t position = StreamOf(stream)->tell();
    // 0xFFFFFFFF itself is refused too, since as a 32-bit long it would equal the error value -1.
    // Positions from 0x80000000 up come out as other negative numbers, which callers must cast
    // back to unsigned.
    if (position >= 0xFFFFFFFFull) return -1;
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
    return StreamOf(stream)->seek(static_cast<int64_t>(offset), whence) ? 0 : -1;
}

zlib_filefunc_def Utf16FileFunctions() {
    zlib_filefunc_def functions;
    functions.zopen_file = OpenFileUtf16;
    functions.zread_file = ReadArchive;
    functions.zwrite_file = WriteArchive;
    functions.ztell_file = TellFile4GiB;
    functions.zseek_file = SeekFile4GiB;
    functions.zclose_file = CloseArchive;
    functions.zerror_file = ArchiveError;
    functions.opaque = nullptr;
    return functions;
}

namespace {

voidpf ZCALLBACK OpenFileUtf16Of64(voidpf opaque, const void *path, int mode) {
    return OpenFileUtf16(opaque, static_cast<const char *>(path), mode);
}

ZPOS64_T ZCALLBACK TellFile64(voidpf opaque, voidpf stream) {
    long position = TellFile4GiB(opaque, stream);
    // The error is recognised before widening. The cast through unsigned long prevents sign
    // extension: 0x80000000 would otherwise become 0xFFFFFFFF80000000.
    return position == -1 ? ~ZPOS64_T(0) : static_cast<ZPOS64_T>(static_cast<unsigned long>(position));
}

long ZCALLBACK SeekFile64(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int64_t step = 0;
    // A step back of 4 arrives as 0xFFFFFFFFFFFFFFFC and leaves as step -4, which the stream adds
    // to its current position.
    if (!ReadingSeekOffset(offset, origin, step)) return -1;
    int whence;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
    case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
    case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
    default: return -1;
    }
    return StreamOf(stream)->seek(step, whence) ? 0 : -1;
}

}  // namespace

zlib_filefunc64_def Utf16ReadFunctions() {
    zlib_filefunc64_def functions;
    functions.zopen64_file = OpenFileUtf16Of64;
    functions.zread_file = ReadArchive;
    functions.zwrite_file = WriteArchive;
    functions.ztell64_file = TellFile64;
    functions.zseek64_file = SeekFile64;
    functions.zclose_file = CloseArchive;
    functions.zerror_file = ArchiveError;
    functions.opaque = nullptr;
    return functions;
}

zipFile CreateArchiveUtf16(const wchar_t *path) {
    zlib_filefunc_def functions = Utf16FileFunctions();
    return zipOpen2(reinterpret_cast<const char *>(path), APPEND_STATUS_CREATE, nullptr, &functions);
}

unzFile OpenArchiveUtf16(const wchar_t *path) {
    if (!path) return nullptr;
    return OpenArchiveWith(Utf16ReadFunctions(), path);
}

std::wstring WhyArchiveNotOpened(const wchar_t *path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).get());
    // Folders are answered first, because opening one with the plain CreateFileW below fails with
    // a misleading access error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return L"it is a folder, not a file";
    Handles::File file(CreateFileW(SystemPath(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return FailureText::ForCode(GetLastError(), L"it cannot be opened");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) return FailureText::ForCode(GetLastError(), L"its size cannot be read");
    unsigned long long bytes = static_cast<unsigned long long>(size.QuadPart);
    // A file shorter than kTailBytes is taken whole, so the subtraction below cannot go under zero
    // and the start becomes 0.
    size_t tailLength = bytes < ArchiveChecks::kTailBytes ? static_cast<size_t>(bytes) : ArchiveChecks::kTailBytes;
    LARGE_INTEGER start;
    start.QuadPart = static_cast<LONGLONG>(bytes - tailLength);
    std::vector<unsigned char> tail(tailLength);
    DWORD got = 0;
    // An empty file skips the read and goes on to the description with an empty tail.
    if (tailLength > 0 && (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
                           !ReadFile(file.get(), tail.data(), static_cast<DWORD>(tailLength), &got, nullptr) ||
                           got != tailLength))
        return FailureText::ForCode(GetLastError(), L"it cannot be read");
    return ArchiveChecks::DescribeUnreadableArchive(tail.data(), tailLength, bytes - tailLength);
}
