// Refusal of archives whose entries overlap. A sound archive keeps every
// entry's local header and data apart from every other entry's and from the
// central directory; an archive that points many central headers at the same
// bytes (or lets one entry's data hold the next entry) unpacks to far more
// than its own size. The walk below reads the central directory as the
// container does (end record searched from the end, the ZIP64 end record
// preferred, headers one after another, ZIP64 sizes and offsets taken from the
// extra field), gathers one span per entry, sorts them by offset and looks for
// any that meet. Plain values and a read callback only, no system calls.
#pragma once

#include <cstdint>
#include <vector>

namespace EntryOverlap {

// Reads exactly `length` bytes at `offset`; false when it cannot.
typedef bool (*ReadAt)(void *context, uint64_t offset, void *buffer, uint32_t length);

struct Span {
    uint64_t start;
    uint64_t end;  // one past the last byte
};

// True when any two spans share a byte (spans are sorted here by start).
bool AnyOverlap(std::vector<Span> spans);

enum class Layout {
    Sound,        // no entry meets another or the central directory
    Overlapping,  // some do: the archive is refused
    Unreadable,   // no end record the container would accept: the container refuses it
    EncryptedDirectory,  // the central directory is encrypted: the archive is refused
};

// The spans the walk found, sorted by offset: each entry from its local
// header's first byte over the fixed header, the local name, the local extra
// field and the compressed data; the central directory as far as the walk read it or as far
// as the end record says, whichever is more.
struct ArchiveSpans {
    std::vector<Span> entries;
    Span centralDirectory = {0, 0};
};

// Where one entry's data lies and what its central header says of it, in
// central-directory order, for readers that take the data without the
// container. `dataStart` is known only when the local header could be read.
struct EntryPlace {
    uint64_t dataStart = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t flag = 0;
    bool localRead = false;
    // With general purpose bit 3, whether a data descriptor that agrees with
    // the central header follows the data (container/ArchiveChecks.h).
    bool endsAsRecorded = true;
    // The local header's name has another length than the central header's
    // (writers that keep the local name as the file system gave it and put
    // another in the central header, or its Unicode path field there): the
    // container refuses to open such an entry, and the extractor reads its
    // data from `dataStart` itself.
    bool localNameDiffers = false;
    uint16_t centralNameLength = 0;
    // The local extra field, when it is no longer than kKeptExtraBytes.
    static const uint32_t kKeptExtraBytes = 24;
    bool extraKept = false;
    uint8_t extraLength = 0;
    char extra[kKeptExtraBytes] = {};
};

// With `places`, also every entry's place, in central-directory order.
Layout CheckArchive(uint64_t fileSize, ReadAt read, void *context, ArchiveSpans *spans = nullptr,
                    std::vector<EntryPlace> *places = nullptr);

}  // namespace EntryOverlap
