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

// Whether the bytes that follow an entry's data (its general purpose bit 3
// set) close it as its central header says: a data descriptor with the same
// CRC-32 and sizes (with or without its signature, sizes of 4 or of 8 bytes),
// or, from writers that set the bit and write no descriptor, the signature of
// the next header. `after` holds kDescriptorBytes, zeros past the file's end.
const size_t kDescriptorBytes = 24;
bool DataEndsAsRecorded(const unsigned char *after, uint32_t crc, uint64_t compressedSize,
                        uint64_t uncompressedSize);

// The reason an entry whose data does not end where its central header says
// is refused.
const wchar_t *DescribeUnendedData();

// Whether an archive's central directory is encrypted (and so reads as no
// header at all): it begins with the archive extra data record (`directory`,
// its first 4 bytes), or the first local header (`local`, 30 bytes) says its
// values are masked for an encrypted directory (general purpose bit 13).
bool DirectoryIsEncrypted(const unsigned char *directory, const unsigned char *local);

// Where an archive's central directory and its first local header begin, by
// its end record (the bytes before the archive counted in).
void DirectoryPlaces(const EndRecord &end, uint64_t &directoryStart, uint64_t &firstLocal);

// The reason an archive whose central directory is encrypted is refused.
const wchar_t *DescribeEncryptedDirectory();

}  // namespace ArchiveChecks
