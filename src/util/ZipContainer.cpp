/*
 * Connects minizip to files with UTF-16 paths and lets it open archives that hold no entries.
 * Paths travel through minizip's narrow-character parameter as disguised pointers, which the open
 * callback casts back; the other callbacks work on the ArchiveStream it returned, until the close
 * callback deletes it. When a normal open for reading fails, the file is read again, and if it is
 * nothing but an empty archive's end record, a second set of callbacks serves it from memory.
 */
#include "util/ZipContainer.h"

#include <share.h>
#include <stdio.h>
#include <wchar.h>

#include <cstring>
#include <new>
#include <vector>

#include "util/ArchiveStream.h"

using ArchiveIo::ArchiveStream;

namespace {

ArchiveStream *StreamOf(voidpf stream) { return static_cast<ArchiveStream *>(stream); }

uLong ZCALLBACK ReadArchive(voidpf, voidpf stream, void *buffer, uLong size) {
    return static_cast<uLong>(StreamOf(stream)->read(buffer, size));
}

uLong ZCALLBACK WriteArchive(voidpf, voidpf stream, const void *buffer, uLong size) {
    return static_cast<uLong>(StreamOf(stream)->write(buffer, size));
}

// The stream is deleted even when closing it fails, so the pointer is dead after this call either
// way.
int ZCALLBACK CloseArchive(voidpf, voidpf stream) {
    ArchiveStream *archive = StreamOf(stream);
    bool closed = archive->close();
    delete archive;
    return closed ? 0 : EOF;
}

int ZCALLBACK ArchiveError(voidpf, voidpf stream) { return StreamOf(stream)->failed() ? 1 : 0; }

}  // namespace

// Here path really points to UTF-16 text, so this callback must be paired only with callers that
// cast a wide string. The read test compares the whole read/write filter, so a mode asking for
// both falls through to the existing or create case.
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
    // Only "rb" passes the test for readers; "r+b" differs at its second character and is opened
    // exclusively, like "wb".
    FILE *file = _wfsopen(reinterpret_cast<const wchar_t *>(path), modeText, sharing);
    if (!file) return nullptr;
    ArchiveStream *stream = new (std::nothrow) ArchiveStream(file);
    // No stream exists to own the file in this case, so it is closed here.
    if (!stream) fclose(file);
    return stream;
}

// The container keeps offsets in 32 unsigned bits: positions below 4 GiB reach
// it whole, and beyond that tell answers -1.
long ZCALLBACK TellFile4GiB(voidpf, voidpf stream) {
    uint64_t position = StreamOf(stream)->tell();
    // Where long has 32 bits, positions from 2 GiB up come back negative but keep their bits, so
    // 0x80000000 is restored by a cast to unsigned. 0xFFFFFFFF is refused as well, because its
    // bits would equal the -1 that reports failure.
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

// An existing file at the path is emptied, since create mode leads to "wb".
zipFile CreateArchiveUtf16(const wchar_t *path) {
    zlib_filefunc_def functions = Utf16FileFunctions();
    return zipOpen2(reinterpret_cast<const char *>(path), APPEND_STATUS_CREATE, nullptr, &functions);
}

namespace {
unzFile OpenLoneEndRecord(const wchar_t *path);
}

// The lone-record attempt runs only after minizip has refused the file, so archives it accepts
// never take the in-memory route.
unzFile OpenArchiveUtf16(const wchar_t *path) {
    zlib_filefunc_def functions = Utf16FileFunctions();
    unzFile archive = unzOpen2(reinterpret_cast<const char *>(path), &functions);
    if (archive || !path) return archive;
    return OpenLoneEndRecord(path);
}

// ---- Archives without entries ---------------------------------------------

namespace {

// The record stores its comment's length in 16 bits, which sets this limit.
const size_t kLongestComment = 0xFFFF;

// Built byte by byte, so the host's byte order and alignment do not matter: 0x50 0x4B gives
// 0x4B50.
unsigned ReadLittle16(const unsigned char *p) { return p[0] | (p[1] << 8u); }
unsigned long ReadLittle32(const unsigned char *p) {
    return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
           (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
}

// A lone end record handed to the container from memory, behind one lead
// byte: the container then finds the record (it never looks at offset 0) and
// takes the byte for data before the archive, as it does for any prefix.
struct MemoryImage {
    // Borrowed, not owned: the bytes need to live only until OpenMemory has copied them.
    const unsigned char *bytes;
    size_t size;
};

struct MemoryStream {
    std::vector<unsigned char> bytes;
    size_t position = 0;
};

MemoryStream *MemoryOf(voidpf stream) { return static_cast<MemoryStream *>(stream); }

// Here image is a disguised MemoryImage pointer, not a path. The stream takes its own copy of the
// bytes, and an allocation failure becomes null so that no exception passes through minizip.
voidpf ZCALLBACK OpenMemory(voidpf, const char *image, int mode) {
    if (!image || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    const MemoryImage *source = reinterpret_cast<const MemoryImage *>(image);
    MemoryStream *stream = new (std::nothrow) MemoryStream;
    if (!stream) return nullptr;
    try {
        stream->bytes.assign(source->bytes, source->bytes + source->size);
    } catch (...) {
        delete stream;
        return nullptr;
    }
    return stream;
}

// Gives what is left when more is asked for: at position 20 of 23 bytes, a request for 10 returns
// 3, and the next returns 0.
uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void *buffer, uLong size) {
    MemoryStream *memory = MemoryOf(stream);
    size_t available = memory->position < memory->bytes.size() ? memory->bytes.size() - memory->position : 0;
    size_t count = size < available ? size : available;
    if (count) memcpy(buffer, memory->bytes.data() + memory->position, count);
    memory->position += count;
    return static_cast<uLong>(count);
}

// Reports nothing written, as the image is read-only.
uLong ZCALLBACK WriteMemory(voidpf, voidpf, const void *, uLong) { return 0; }

long ZCALLBACK TellMemory(voidpf, voidpf stream) { return static_cast<long>(MemoryOf(stream)->position); }

long ZCALLBACK SeekMemory(voidpf, voidpf stream, uLong offset, int origin) {
    MemoryStream *memory = MemoryOf(stream);
    size_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = memory->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = memory->bytes.size(); break;
    default: return -1;
    }
    // Reads and seeks keep position within the size, so the subtraction cannot wrap, and comparing
    // with the remainder avoids overflow in base + offset. With 23 bytes, moving on from 20 by 3
    // lands on the end; by 4 is refused.
    if (offset > memory->bytes.size() - base) return -1;
    memory->position = base + offset;
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf stream) {
    delete MemoryOf(stream);
    return 0;
}

int ZCALLBACK MemoryError(voidpf, voidpf) { return 0; }

// Reads the whole file when it is small enough to be a lone end record.
bool ReadSmallFile(const wchar_t *path, std::vector<unsigned char> &bytes) {
    FILE *file = _wfsopen(path, L"rb", _SH_DENYWR);
    if (!file) return false;
    // One byte more than the longest possible lone record, so a file that fills the buffer is
    // known to be too long.
    bytes.resize(kEndRecordBytes + kLongestComment + 1);
    size_t got = fread(bytes.data(), 1, bytes.size(), file);
    bool ended = got < bytes.size() && !ferror(file);
    fclose(file);
    bytes.resize(got);
    return ended;
}

unzFile OpenLoneEndRecord(const wchar_t *path) {
    std::vector<unsigned char> image;
    try {
        if (!ReadSmallFile(path, image)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    if (!IsLoneEndRecord(image.data(), image.size())) return nullptr;
    try {
        // Must follow the check above, which expects the record at offset 0. A 22-byte record
        // becomes a 23-byte image with the record at offset 1.
        image.insert(image.begin(), 0);
    } catch (...) {
        return nullptr;
    }
    // Both source and image are locals; the returned archive outlives them because OpenMemory
    // copies the bytes during unzOpen2.
    MemoryImage source = {image.data(), image.size()};
    zlib_filefunc_def functions;
    functions.zopen_file = OpenMemory;
    functions.zread_file = ReadMemory;
    functions.zwrite_file = WriteMemory;
    functions.ztell_file = TellMemory;
    functions.zseek_file = SeekMemory;
    functions.zclose_file = CloseMemory;
    functions.zerror_file = MemoryError;
    functions.opaque = nullptr;
    return unzOpen2(reinterpret_cast<const char *>(&source), &functions);
}

}  // namespace

// Accepts only a record that declares no entries and fills the input exactly: with a 5-byte
// comment the size must be 27. Trailing bytes or a cut-off comment fail the last comparison, and
// the size test comes first so that the fixed fields can be read.
bool IsLoneEndRecord(const unsigned char *bytes, size_t size) {
    if (!bytes || size < kEndRecordBytes) return false;
    return ReadLittle32(bytes) == 0x06054B50 && ReadLittle16(bytes + 4) == 0 &&  // this disk
           ReadLittle16(bytes + 6) == 0 &&                                     // the directory's disk
           ReadLittle16(bytes + 8) == 0 && ReadLittle16(bytes + 10) == 0 &&    // entries here, in all
           ReadLittle32(bytes + 12) == 0 && ReadLittle32(bytes + 16) == 0 &&   // directory size, offset
           kEndRecordBytes + ReadLittle16(bytes + 20) == size;
}
