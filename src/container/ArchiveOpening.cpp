/*
 * Opens an archive with minizip through a table of file routines, adding two fallbacks for valid
 * files that the container refuses by itself. OpenArchiveWith tries the plain open first, then a
 * view of the file cut off behind its end record, then a copy of a lone end record in memory. Both
 * fallbacks hand the container a table of their own and pass a pointer to a local struct as the
 * "path". Only the open callback reads that struct, so it must put whatever later calls need into
 * the heap stream it returns; the close callback frees that stream.
 */
#include "container/ArchiveOpening.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The record stores its comment's length in 16 bits, so no comment can be longer.
const size_t kLongestComment = 0xFFFF;

unsigned ReadLittle16(const unsigned char *p) { return p[0] | (p[1] << 8u); }
// Each byte is widened before its shift: p[3] << 24 as a plain int would overflow from 0x80 up.
unsigned long ReadLittle32(const unsigned char *p) {
    return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
           (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[3]) << 24);
}

// A lone end record handed to the container from memory, behind one lead
// byte: the container then finds the record (it never looks at offset 0) and
// takes the byte for data before the archive, as it does for any prefix.
struct MemoryImage {
    // Borrowed: OpenMemory copies the bytes, so they need to last only until the open returns.
    const unsigned char *bytes;
    size_t size;
};

struct MemoryStream {
    std::vector<unsigned char> bytes;
    // Stays within 0 and bytes.size(): SeekMemory refuses to go further and ReadMemory stops at
    // the end.
    size_t position = 0;
};

MemoryStream *MemoryOf(voidpf stream) { return static_cast<MemoryStream *>(stream); }

voidpf ZCALLBACK OpenMemory(voidpf, const char *image, int mode) {
    // Only reading is offered; a mode that asks for writing, alone or with reading, is refused.
    if (!image || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    // The "file name" is really the MemoryImage that OpenLoneEndRecord cast to fit the 32-bit
    // table's signature.
    const MemoryImage *source = reinterpret_cast<const MemoryImage *>(image);
    MemoryStream *stream = new (std::nothrow) MemoryStream;
    if (!stream) return nullptr;
    // The container is C code, so running out of memory has to come back as a null stream and not
    // as an exception passing through it.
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
    // A read across the end returns what is left, and one at the end returns 0.
    size_t count = size < available ? size : available;
    if (count) std::memcpy(buffer, memory->bytes.data() + memory->position, count);
    memory->position += count;
    return static_cast<uLong>(count);
}

// Reports nothing written. The slot is filled so that the table holds no wild pointer.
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
    // The offset is unsigned, so a seek only goes forward from its base, and base never exceeds
    // the size, so the subtraction can't wrap. In an image of 23 bytes at position 4, a relative
    // seek may go up to 19; from the end only 0 is accepted.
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
    // One byte more than the largest lone end record: a buffer that fills up proves the file too
    // long, without reading the rest of it.
    bytes.resize(kEndRecordBytes + kLongestComment + 1);
    size_t got = 0;
    for (;;) {
        uLong n = functions.zread_file(functions.opaque, stream, bytes.data() + got,
                                       static_cast<uLong>(bytes.size() - got));
        if (n == 0) break;
        got += n;
        if (got == bytes.size()) break;
    }
    // A read of 0 may mean the end or an error, so the error state is asked for, and before the
    // close, which ends the stream's life.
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
        // Added only after IsLoneEndRecord has judged the file's own bytes, as the check demands
        // an exact size.
        image.insert(image.begin(), 0);
    } catch (...) {
        return nullptr;
    }
    // Points into image, so it is set after the insert, which may move the vector's storage.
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

// The container searches for the end record in the last 65,535 bytes only, so
// an archive comment of 65,513 bytes or more hides the record from it. The
// file is then opened through a view that ends with the record: the table's
// own routines, but its end where the record ends. Everything the container
// reads lies before that point (the comment, read from the record on, too).
struct ViewedPath {
    const zlib_filefunc64_def *functions;
    const void *path;
    // Offset just past the record's fixed part, where the viewed file pretends to end.
    ZPOS64_T end;
};

struct ViewedStream {
    // Held by value: the stream lives as long as the opened archive, while the table behind
    // ViewedPath belongs to the caller and may be gone by then.
    zlib_filefunc64_def functions;
    voidpf stream;
    ZPOS64_T end;
};

ViewedStream *ViewOf(voidpf stream) { return static_cast<ViewedStream *>(stream); }

voidpf ZCALLBACK OpenView(voidpf, const void *path, int mode) {
    const ViewedPath *viewed = static_cast<const ViewedPath *>(path);
    ViewedStream *view = new (std::nothrow) ViewedStream;
    if (!view) return nullptr;
    view->functions = *viewed->functions;
    view->end = viewed->end;
    view->stream = view->functions.zopen64_file(view->functions.opaque, viewed->path, mode);
    if (!view->stream) {
        delete view;
        return nullptr;
    }
    return view;
}

uLong ZCALLBACK ReadView(voidpf, voidpf stream, void *buffer, uLong size) {
    ViewedStream *view = ViewOf(stream);
    // Reads are not cut at the view's end. Only seeking to the end differs from the real file,
    // which is enough to move the container's search.
    return view->functions.zread_file(view->functions.opaque, view->stream, buffer, size);
}

uLong ZCALLBACK WriteView(voidpf, voidpf, const void *, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellView(voidpf, voidpf stream) {
    ViewedStream *view = ViewOf(stream);
    return view->functions.ztell64_file(view->functions.opaque, view->stream);
}

long ZCALLBACK SeekView(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ViewedStream *view = ViewOf(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_END) {
        if (offset != 0) return -1;  // the container only seeks to the end itself
        // An absolute seek replaces the one to the end. With the record at 100 and a comment of
        // 65,535 bytes the file has 65,657 bytes, but the container is told 122 and so finds the
        // record in its search range.
        offset = view->end;
        origin = ZLIB_FILEFUNC_SEEK_SET;
    }
    return view->functions.zseek64_file(view->functions.opaque, view->stream, offset, origin);
}

int ZCALLBACK CloseView(voidpf, voidpf stream) {
    ViewedStream *view = ViewOf(stream);
    // Closed before the delete, since the table and the inner stream are both kept in the view.
    int closed = view->functions.zclose_file(view->functions.opaque, view->stream);
    delete view;
    return closed;
}

int ZCALLBACK ViewError(voidpf, voidpf stream) {
    ViewedStream *view = ViewOf(stream);
    return view->functions.zerror_file(view->functions.opaque, view->stream);
}

// The file's length and its last kEndSearchBytes bytes, read through the table.
bool ReadTail(const zlib_filefunc64_def &functions, const void *path, std::vector<unsigned char> &tail,
              ZPOS64_T &fileSize) {
    voidpf stream = functions.zopen64_file(functions.opaque, path, ZLIB_FILEFUNC_MODE_READ |
                                                                       ZLIB_FILEFUNC_MODE_EXISTING);
    if (!stream) return false;
    bool read = false;
    if (functions.zseek64_file(functions.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
        fileSize = functions.ztell64_file(functions.opaque, stream);
        // A file shorter than the search range is taken whole, which makes the seek below go to 0.
        size_t length = fileSize < kEndSearchBytes ? static_cast<size_t>(fileSize) : kEndSearchBytes;
        // All ones is what a failed tell gives, not a length.
        if (fileSize != ~ZPOS64_T(0) &&
            functions.zseek64_file(functions.opaque, stream, fileSize - length, ZLIB_FILEFUNC_SEEK_SET) == 0) {
            tail.resize(length);
            size_t got = 0;
            // The table may return fewer bytes than asked for, so reading goes on until the tail
            // is full. A 0 before that leaves read false, because a partial tail would shift each
            // position worked out from it.
            while (got < length) {
                uLong n = functions.zread_file(functions.opaque, stream, tail.data() + got,
                                               static_cast<uLong>(length - got));
                if (n == 0) break;
                got += n;
            }
            read = got == length;
        }
    }
    functions.zclose_file(functions.opaque, stream);
    return read;
}

unzFile OpenBehindLongComment(const zlib_filefunc64_def &functions, const void *path) {
    std::vector<unsigned char> tail;
    ZPOS64_T fileSize = 0;
    uint64_t position = 0;
    try {
        if (!ReadTail(functions, path, tail, fileSize)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    // A record at offset 0 is a lone end record, opened from memory; one within
    // the container's own reach was already found and refused by it.
    if (!LocateEndRecord(tail.data(), tail.size(), fileSize, position) || position == 0 ||
        fileSize - position < kLongestComment)
        return nullptr;
    ViewedPath viewed = {&functions, path, position + kEndRecordBytes};
    zlib_filefunc64_def view;
    view.zopen64_file = OpenView;
    view.zread_file = ReadView;
    view.zwrite_file = WriteView;
    view.ztell64_file = TellView;
    view.zseek64_file = SeekView;
    view.zclose_file = CloseView;
    view.zerror_file = ViewError;
    view.opaque = nullptr;
    // Both locals are used during the open alone: OpenView copies the file routines and the end,
    // and minizip copies the table it is given.
    return unzOpen2_64(&viewed, &view);
}

}  // namespace

// The path is passed on untouched, so its type is whatever the table's open routine expects.
// Returns null when all three ways fail; otherwise the caller owns the handle and closes it.
unzFile OpenArchiveWith(const zlib_filefunc64_def &functions, const void *path) {
    zlib_filefunc64_def table = functions;  // the container takes a non-const table
    unzFile archive = unzOpen2_64(path, &table);
    if (archive) return archive;
    archive = OpenBehindLongComment(functions, path);
    if (archive) return archive;
    return OpenLoneEndRecord(functions, path);
}

bool ReadingSeekOffset(ZPOS64_T offset, int origin, int64_t &step) {
    // Set even when the result is false. An offset with its top bit set turns negative here:
    // 0xFFFFFFFFFFFFFFFC becomes -4, accepted as a step back from the current position but refused
    // from the other origins, where offsets stop at 0xFFFFFFFF.
    step = static_cast<int64_t>(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR && step < 0) return true;
    return offset <= 0xFFFFFFFFull;
}

// True for an archive without entries that is nothing but its end record. The last comparison
// rules out bytes before or after it: a comment of 5 bytes needs a size of exactly 27.
bool IsLoneEndRecord(const unsigned char *bytes, size_t size) {
    if (!bytes || size < kEndRecordBytes) return false;
    return ReadLittle32(bytes) == 0x06054B50 && ReadLittle16(bytes + 4) == 0 &&  // this disk
           ReadLittle16(bytes + 6) == 0 &&                                     // the directory's disk
           ReadLittle16(bytes + 8) == 0 && ReadLittle16(bytes + 10) == 0 &&    // entries here, in all
           ReadLittle32(bytes + 12) == 0 && ReadLittle32(bytes + 16) == 0 &&   // directory size, offset
           kEndRecordBytes + ReadLittle16(bytes + 20) == size;
}

// Finds the record by its comment as well as its signature: the comment must end exactly where the
// tail does, so a signature that merely occurs inside a comment is passed over. For a file of
// 1,000 bytes and a tail of 100, a record at 60 in the tail needs a comment of 18 bytes and gives
// position 960. A tail longer than the file is refused, as tailStart would wrap; position is left
// alone on failure.
bool LocateEndRecord(const unsigned char *tail, size_t tailLength, uint64_t fileSize, uint64_t &position) {
    if (!tail || tailLength < kEndRecordBytes || tailLength > fileSize) return false;
    uint64_t tailStart = fileSize - tailLength;
    for (size_t at = tailLength - kEndRecordBytes + 1; at-- > 0;) {
        if (ReadLittle32(tail + at) != 0x06054B50) continue;
        if (at + kEndRecordBytes + ReadLittle16(tail + at + 20) != tailLength) continue;
        position = tailStart + at;
        return true;
    }
    return false;
}
