// Why an archive or one of its entries cannot be read, judged from plain bytes
// and numbers so that tests and the fuzzers reach every rule without files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ArchiveChecks {

// The end-of-central-directory record's fields as the archive stores them.
struct EndRecord {
    uint32_t disk;
    uint32_t centralDirectoryDisk;
    uint32_t entriesOnDisk;
    uint32_t entries;
    uint32_t centralDirectorySize;
    uint32_t centralDirectoryOffset;
    uint64_t position;  // of the record in the file
};

// Searches the last 65,557 bytes of a file (`tail`, which starts at
// `tailOffset`) for the end record, the last one first, as the container does.
bool FindEndRecord(const unsigned char *tail, size_t tailLength, uint64_t tailOffset, EndRecord &record);

// Why the container refused a file whose tail is given: no end record, a split
// archive, counts that disagree, a central directory outside the file. The
// text is a reason, to follow "…: " in a record.
std::wstring DescribeUnreadableArchive(const unsigned char *tail, size_t tailLength, uint64_t tailOffset);

// How many bytes of a file's end to read for DescribeUnreadableArchive.
const size_t kTailBytes = 65535 + 22;

// Why the container would not open an entry for reading (its method and
// encryption were judged before): whether the failure was a read error.
std::wstring DescribeUnopenedEntry(bool readError);

// True when an entry's compressed data, starting at `dataOffset`, ends within
// an archive of `archiveBytes`.
bool DataFitsArchive(uint64_t dataOffset, uint64_t compressedSize, uint64_t archiveBytes);

// The walk through the central directory stopped after `listed` entries of an
// end record counting `counted`: true when none is missing. A count of 0xFFFF
// may stand for more (the container then walks until a header fails).
bool WalkIsComplete(unsigned long listed, unsigned long counted);

}  // namespace ArchiveChecks
