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
};

// The spans the walk found, sorted by offset: each entry from its local
// header's first byte over the fixed header, the name (the container insists
// that local and central names have one length), the local extra field and the
// compressed data; the central directory as far as the walk read it or as far
// as the end record says, whichever is more.
struct ArchiveSpans {
    std::vector<Span> entries;
    Span centralDirectory = {0, 0};
};

Layout CheckArchive(uint64_t fileSize, ReadAt read, void *context, ArchiveSpans *spans = nullptr);

}  // namespace EntryOverlap
