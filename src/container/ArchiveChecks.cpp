/*
 * Judges archives from bytes and numbers that the caller has already read, without touching a
 * file. The description of an unreadable archive locates the end record in the file's tail, then
 * tests its fields in turn and words the first rule broken. The other checks are plain decisions
 * that need no end record.
 */
#include "container/ArchiveChecks.h"

namespace ArchiveChecks {

namespace {

const uint32_t kEndSignature = 0x06054B50;
const size_t kEndRecordBytes = 22;

uint32_t Get16(const unsigned char *p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t Get32(const unsigned char *p) { return Get16(p) | (Get16(p + 2) << 16); }

std::wstring Number(uint64_t value) { return std::to_wstring(value); }

}  // namespace

bool FindEndRecord(const unsigned char *tail, size_t tailLength, uint64_t tailOffset, EndRecord &record) {
    if (!tail || tailLength < kEndRecordBytes) return false;
    // Counts down from the last place where a whole record fits: with a tail of 22 bytes, at
    // starts at 1, the body sees 0, and the loop ends before the body could see a wrapped index.
    for (size_t at = tailLength - kEndRecordBytes + 1; at-- > 0;) {
        if (Get32(tail + at) != kEndSignature) continue;
        const unsigned char *p = tail + at;
        record.disk = Get16(p + 4);
        record.centralDirectoryDisk = Get16(p + 6);
        record.entriesOnDisk = Get16(p + 8);
        record.entries = Get16(p + 10);
        record.centralDirectorySize = Get32(p + 12);
        record.centralDirectoryOffset = Get32(p + 16);
        record.position = tailOffset + at;
        return true;
    }
    return false;
}

std::wstring DescribeUnreadableArchive(const unsigned char *tail, size_t tailLength, uint64_t tailOffset) {
    EndRecord end;
    if (!FindEndRecord(tail, tailLength, tailOffset, end))
        return L"no end-of-central-directory record was found: it is not a ZIP archive";
    if (end.disk != 0 || end.centralDirectoryDisk != 0)
        return L"its end record names disk " + Number(end.disk) + L" with the central directory on disk " +
               Number(end.centralDirectoryDisk) + L": archives split over several disks are not read";
    if (end.entriesOnDisk != end.entries)
        return L"its end record counts " + Number(end.entriesOnDisk) + L" entries on this disk but " +
               Number(end.entries) + L" in all";
    // Summed in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and pass.
    if (uint64_t(end.centralDirectoryOffset) + end.centralDirectorySize > end.position)
        return L"its central directory (" + Number(end.centralDirectorySize) + L" bytes at offset " +
               Number(end.centralDirectoryOffset) + L") runs past its end record at offset " +
               Number(end.position);
    return L"its central directory cannot be read";
}

std::wstring DescribeUnopenedEntry(bool readError) {
    if (readError) return L"the archive cannot be read at its local header";
    return L"its local header is missing, damaged or disagrees with the central directory";
}

// Comparing the offset first keeps the subtraction from wrapping: in 100 bytes, offset 120 stops
// there, and offset 90 leaves 10, too few for a size of 20.
bool DataFitsArchive(uint64_t dataOffset, uint64_t compressedSize, uint64_t archiveBytes) {
    return dataOffset <= archiveBytes && compressedSize <= archiveBytes - dataOffset;
}

bool WalkIsComplete(unsigned long listed, unsigned long counted) { return listed >= counted; }

}  // namespace ArchiveChecks
