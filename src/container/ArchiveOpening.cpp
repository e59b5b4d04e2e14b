/*
 * Opens an archive for reading through the caller's table of file functions, with a second way in
 * for a file that is nothing but an empty archive's end record. The container tries the file
 * first; only when it refuses is the file read through the same table, checked, and offered again
 * from memory. The memory functions serve that second opening alone. A null result means that both
 * ways failed.
 */
#include "container/ArchiveOpening.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

const size_t kLongestComment = 0xFFFF;

unsigned ReadLittle16(const unsigned char *p) { return p[0] | (p[1] << 8u); }
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
unsigned long ReadLittle32(const unsigned char *p) {
    return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
           (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
}

// A lone end record handed to the container from memory, behind one lead
// byte: the container then finds the record (it never looks at offset 0) and
// takes the byte for data before the archive, as it does for any prefix.
struct MemoryImage {
    const unsigned char *bytes;
    size_t size;
};

struct MemoryStream {
    std::vector<unsigned char> bytes;
    size_t position = 0;
};

MemoryStream *MemoryOf(voidpf stream) { return static_cast<MemoryStream *>(stream); }

// The container passes its path argument through untouched, so here the "path" is really a
// MemoryImage. The stream takes its own copy of the bytes, because the image lives only as long as
// the opening call. A failed allocation becomes a null stream, so that no exception passes through
// the container's C code.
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

uLong ZCALLBACK ReadMemory(voidpf, voidpf stream, void *buffer, uLong size) {
    MemoryStream *memory = MemoryOf(stream);
    size_t available = memory->position < memory->bytes.size() ? memory->bytes.size() - memory->position : 0;
    size_t count = size < available ? size : available;
    if (count) std::memcpy(buffer, memory->bytes.data() + memory->position, count);
    memory->position += count;
    return static_cast<uLong>(count);
}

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
    // Reads and seeks both keep the position within the bytes, so base never exceeds the size and
    // the subtraction cannot wrap. In 23 bytes, a seek to 23 from the start succeeds and one to 24
    // fails.
    if (offset > memory->bytes.size() - base) return -1;
    memory->position = base + offset;
    return 0;
}

int ZCALLBACK CloseMemory(voidpf, voidpf stream) {
    delete MemoryOf(stream);
    return 0;
}

int ZCALLBACK MemoryError(voidpf, voidpf) { return 0; }

// Reads the whole file through the table when it is small enough to be a
// lone end record.
bool ReadSmallFile(const zlib_filefunc64_def &functions, const void *path, std::vector<unsigned char> &bytes) {
    voidpf stream = functions.zopen64_file(functions.opaque, path, ZLIB_FILEFUNC_MODE_READ |
                                                                       ZLIB_FILEFUNC_MODE_EXISTING);
    if (!stream) return false;
    // One byte more than a record with the longest comment takes, so a completely filled buffer
    // means that the file is too long to be a lone record.
    bytes.resize(kEndRecordBytes + kLongestComment + 1);
    size_t got = 0;
    for (;;) {
        uLong n = functions.zread_file(functions.opaque, stream, bytes.data() + got,
                                       static_cast<uLong>(bytes.size() - got));
        if (n == 0) break;
        got += n;
        if (got == bytes.size()) break;
    }
    // A read of 0 bytes can mean the end or an error; the table's error function tells them apart,
    // and must be asked while the stream is still open.
    bool ended = got < bytes.size() && functions.zerror_file(functions.opaque, stream) == 0;
    functions.zclose_file(functions.opaque, stream);
    bytes.resize(got);
    return ended;
}

unzFile OpenLoneEndRecord(const zlib_filefunc64_def &functions, const void *path) {
    std::vector<unsigned char> image;
    try {
        if (!ReadSmallFile(functions, path, image)) return nullptr;
        if (!IsLoneEndRecord(image.data(), image.size())) return nullptr;
        // Added only after the check above, which expects the signature at the very first byte.
        image.insert(image.begin(), 0);
    } catch (...) {
        return nullptr;
    }
    MemoryImage source = {image.data(), image.size()};
    zlib_filefunc_def memory;
    memory.zopen_file = OpenMemory;
    memory.zread_file = ReadMemory;
    memory.zwrite_file = WriteMemory;
    memory.ztell_file = TellMemory;
    memory.zseek_file = SeekMemory;
    memory.zclose_file = CloseMemory;
    memory.zerror_file = MemoryError;
    memory.opaque = nullptr;
    return unzOpen2(reinterpret_cast<const char *>(&source), &memory);
}

}  // namespace

unzFile OpenArchiveWith(const zlib_filefunc64_def &functions, const void *path) {
    zlib_filefunc64_def table = functions;  // the container takes a non-const table
    unzFile archive = unzOpen2_64(path, &table);
    if (archive) return archive;
    return OpenLoneEndRecord(functions, path);
}

// Reinterprets the unsigned offset as a signed step and tells whether the seek is accepted. From
// the current position, 0xFFFFFFFFFFFFFFFC is a step of -4 and passes; anything else must be at
// most 0xFFFFFFFF. The step is set even when the answer is false.
bool ReadingSeekOffset(ZPOS64_T offset, int origin, int64_t &step) {
    step = static_cast<int64_t>(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR && step < 0) return true;
    return offset <= 0xFFFFFFFFull;
}

bool IsLoneEndRecord(const unsigned char *bytes, size_t size) {
    if (!bytes || size < kEndRecordBytes) return false;
    // The size test above must come first, as these reads reach into the record's last bytes. The
    // final comparison makes the comment length account for the whole rest of the file: with a
    // length of 5, one byte more or less after the record is refused.
    return ReadLittle32(bytes) == 0x06054B50 && ReadLittle16(bytes + 4) == 0 &&  // this disk
           ReadLittle16(bytes + 6) == 0 &&                                     // the directory's disk
           ReadLittle16(bytes + 8) == 0 && ReadLittle16(bytes + 10) == 0 &&    // entries here, in all
           ReadLittle32(bytes + 12) == 0 && ReadLittle32(bytes + 16) == 0 &&   // directory size, offset
           kEndRecordBytes + ReadLittle16(bytes + 20) == size;
}
