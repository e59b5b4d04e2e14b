// The archive file as the container reads and writes it: a C stream without
// the runtime's buffer, under a buffer of its own that knows where the
// container moves next.
//
// The container reads an archive in small pieces at three places that it
// visits in turn for every entry (the central directory, the entry's local
// header, its data) and asks for the position between pieces; it writes an
// entry's local header, its data, then goes back to patch the header's sizes.
// Through the runtime's stream every such seek and tell is a system call.
// Here positions are kept in memory: a few read windows (so the central
// directory and the entry data each keep theirs) and one write buffer into
// which a patch of data still held is applied in place.
#pragma once

#include <stdio.h>

#include <cstddef>
#include <cstdint>

namespace ArchiveIo {

const size_t kWindowBytes = 64u << 10;
const size_t kWriteBufferBytes = 64u << 10;

// Where a read at `position` finds its bytes in a window of `length` bytes
// starting at `start`: the count available there (0 when the position lies
// outside it).
size_t BytesInWindow(uint64_t start, size_t length, uint64_t position);

// The start of the read window that holds `position`.
uint64_t WindowStartFor(uint64_t position);

// Whether a write of `size` bytes at `position` can go into the write buffer
// holding `length` bytes from `start` (empty when `length` is 0): it must
// begin inside the held bytes or right after them, and end within the
// buffer's capacity.
bool FitsWriteBuffer(uint64_t start, size_t length, size_t capacity, uint64_t position, size_t size);

class ArchiveStream {
public:
    // Takes the stream, which must be open in binary mode; the runtime's own
    // buffer is switched off.
    explicit ArchiveStream(FILE *file);
    ~ArchiveStream();
    ArchiveStream(const ArchiveStream &) = delete;
    ArchiveStream &operator=(const ArchiveStream &) = delete;

    size_t read(void *buffer, size_t size);
    size_t write(const void *data, size_t size);
    // The position the next read or write uses.
    uint64_t tell() const { return position_; }
    // origin is SEEK_SET, SEEK_CUR or SEEK_END; false when the result would be
    // negative or the file's end cannot be learned.
    bool seek(int64_t offset, int origin);
    // Writes what is held and closes the stream; false when either failed.
    bool close();
    // A failed read or write, since opening.
    bool failed() const;

private:
    struct Window {
        char *data;
        uint64_t start;
        size_t length;
        unsigned long lastUse;
    };

    bool flush();
    bool placeFile(uint64_t position);
    size_t readDirect(char *out, size_t size);
    Window *refill(uint64_t position);
    void dropWindows();

    FILE *file_;
    uint64_t position_;
    uint64_t filePosition_;  // where the stream itself stands
    bool fileKnown_;         // whether filePosition_ is known
    bool failed_;
    Window windows_[4];
    unsigned long uses_;
    char *pending_;
    uint64_t pendingStart_;
    size_t pendingLength_;
};

}  // namespace ArchiveIo
