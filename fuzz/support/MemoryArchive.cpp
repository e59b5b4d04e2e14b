/*
 * Lets minizip read a byte buffer as if it were a file. The table's opaque pointer is the
 * MemoryFile, and OpenMemory returns that same pointer as the stream, so the callbacks share its
 * one position and failure flag. Nothing is copied, so the MemoryFile and its bytes must outlive
 * the archive handle.
 */
#include "MemoryArchive.h"

#include <cstring>

#include "container/ArchiveOpening.h"

namespace fuzz {

namespace {

MemoryFile *FileOf(voidpf opaque) { return static_cast<MemoryFile *>(opaque); }

voidpf ZCALLBACK OpenMemory(voidpf opaque, const void *, int mode) {
    // Only the read and write bits count: read with "existing" passes, read with write is refused.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    MemoryFile *file = FileOf(opaque);
    file->position = 0;
    // A failed seek or write sets the flag, and it stays set until the next open.
    file->failed = false;
    return file;
}

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void *buffer, uLong size) {
    MemoryFile *file = FileOf(stream);
    // A seek may have left the position past the end, where the subtraction below would wrap.
    if (file->position >= file->size) return 0;
    size_t available = file->size - file->position;
    size_t count = size < available ? size : available;
    std::memcpy(buffer, file->data + file->position, count);
    file->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK WriteMemory(voidpf, voidpf stream, const void *, uLong) {
    FileOf(stream)->failed = true;
    return 0;
}

ZPOS64_T ZCALLBACK TellMemory(voidpf, voidpf stream) { return FileOf(stream)->position; }

// Like fseek on a read-only file: any position at or past the start is
// accepted (reads there give 0 bytes), a position before the start fails.
long ZCALLBACK SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    MemoryFile *file = FileOf(stream);
    uint64_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = file->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = file->size; break;
    default: return -1;
    }
    // As the library's table, within the container's 32-bit range.
    int64_t step = 0;
    bool accepted = ReadingSeekOffset(offset, origin, step);
    // Negating in unsigned arithmetic gives the length of the step back without signed overflow,
    // even for the lowest value. From base 3, a step of -5 is refused since 3 < 5.
    if (!accepted || (step < 0 && base < uint64_t(0) - static_cast<uint64_t>(step))) {
        file->failed = true;
        return -1;
    }
    uint64_t target = base + static_cast<uint64_t>(step);  // wraps back for a step back
    // This bound also keeps the cast to size_t lossless in a 32-bit build.
    if (target > UINT32_MAX) {
        file->failed = true;
        return -1;
    }
    file->position = static_cast<size_t>(target);
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf) { return 0; }
int ZCALLBACK ErrorOfMemory(voidpf, voidpf stream) { return FileOf(stream)->failed ? 1 : 0; }

}  // namespace

zlib_filefunc64_def MemoryFileFunctions(MemoryFile &file) {
    zlib_filefunc64_def functions;
    functions.zopen64_file = OpenMemory;
    functions.zread_file = ReadMemory;
    functions.zwrite_file = WriteMemory;
    functions.ztell64_file = TellMemory;
    functions.zseek64_file = SeekMemory;
    functions.zclose_file = CloseMemory;
    functions.zerror_file = ErrorOfMemory;
    functions.opaque = &file;
    return functions;
}

// The name "memory" selects nothing, as OpenMemory ignores it.
unzFile OpenMemoryArchive(MemoryFile &file) {
    return OpenArchiveWith(MemoryFileFunctions(file), "memory");
}

}  // namespace fuzz
