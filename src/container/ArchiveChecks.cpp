/*
 * Reads little-endian ZIP fields out of the caller's buffers and turns them into a yes or no, or
 * into the text of a refusal. A refusal starts with FindEndRecord, whose EndRecord then passes
 * through checks in a fixed order, the first that fails giving the reason. DirectoryPlaces works
 * from the same EndRecord. Nothing is kept between calls. Lengths are checked where one is passed
 * in; DataEndsAsRecorded and DirectoryIsEncrypted take bare pointers, so their callers must supply
 * the full number of bytes.
 */
#include "container/ArchiveChecks.h"

namespace ArchiveChecks {

namespace {

// Signatures are written as Get32 reads them, lowest byte first: the bytes 50 4B 05 06 in a file
// give 0x06054B50.
const uint32_t kEndSignature = 0x06054B50;
const uint32_t kZip64LocatorSignature = 0x07064B50;
const uint32_t kZip64EndSignature = 0x06064B50;
const uint32_t kDescriptorSignature = 0x08074B50;
const size_t kEndRecordBytes = 22;
const size_t kZip64LocatorBytes = 20;
const size_t kZip64EndBytes = 56;
const uint64_t k4GiB = 0x100000000ull;

// Built byte by byte, so that neither the alignment of p nor the machine's byte order matters.
uint32_t Get16(const unsigned char *p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t Get32(const unsigned char *p) { return Get16(p) | (Get16(p + 2) << 16); }
uint64_t Get64(const unsigned char *p) { return Get32(p) | (uint64_t(Get32(p + 4)) << 32); }

// The archive is read through 32-bit positions: a ZIP64 end record, or the
// central directory it describes, beyond 4 GiB cannot be reached. The ZIP64
// locator stands just before the end record; the ZIP64 end record is looked
// at when it lies within the tail.
std::wstring DescribeBeyond4GiB(const unsigned char *tail, size_t tailLength, uint64_t tailOffset,
                                const EndRecord &end) {
    if (end.position < tailOffset + kZip64LocatorBytes) return std::wstring();
    const unsigned char *locator = tail + (end.position - tailOffset - kZip64LocatorBytes);
    if (Get32(locator) != kZip64LocatorSignature) return std::wstring();
    uint64_t record = Get64(locator + 8);
    uint64_t directoryEnd = 0, directoryOffset = 0;
    // The order of the tests matters: each subtraction is reached only once it can't wrap. A ZIP64
    // end record outside the tail leaves directoryEnd at 0, and then its own offset alone decides.
    if (tailLength >= kZip64EndBytes && record >= tailOffset && record - tailOffset <= tailLength - kZip64EndBytes &&
        Get32(tail + (record - tailOffset)) == kZip64EndSignature) {
        const unsigned char *p = tail + (record - tailOffset);
        directoryOffset = Get64(p + 48);
        uint64_t size = Get64(p + 40);
        // A sum that wraps is taken as the largest value, so absurd sizes still count as beyond 4
        // GiB.
        directoryEnd = directoryOffset + size < directoryOffset ? ~0ull : directoryOffset + size;
    }
    // A directory may end exactly at 4 GiB, since its last byte then still has a 32-bit offset; a
    // record may not start there.
    if (record < k4GiB && directoryEnd <= k4GiB) return std::wstring();
    uint64_t where = record >= k4GiB ? record : directoryOffset;
    return L"its central directory lies beyond 4 GiB (" + std::wstring(record >= k4GiB ? L"its ZIP64 end record" :
                                                                                         L"the directory") +
           L" at offset " + std::to_wstring(where) + L"): archives are read only up to 4 GiB";
}

std::wstring Number(uint64_t value) { return std::to_wstring(value); }

}  // namespace

bool FindEndRecord(const unsigned char *tail, size_t tailLength, uint64_t tailOffset, EndRecord &record) {
    if (!tail || tailLength < kEndRecordBytes) return false;
    // The post-decrement lets an unsigned index reach 0: a tail of 22 bytes starts at 1 and is
    // tried once, at 0.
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
    // Must come before the checks below: a ZIP64 archive may hold 0xFFFFFFFF in the 32-bit fields
    // as a placeholder, which would otherwise be reported as a directory running past its end
    // record.
    std::wstring beyond = DescribeBeyond4GiB(tail, tailLength, tailOffset, end);
    if (!beyond.empty()) return beyond;
    if (end.disk != 0 || end.centralDirectoryDisk != 0)
        return L"its end record names disk " + Number(end.disk) + L" with the central directory on disk " +
               Number(end.centralDirectoryDisk) + L": archives split over several disks are not read";
    if (end.entriesOnDisk != end.entries)
        return L"its end record counts " + Number(end.entriesOnDisk) + L" entries on this disk but " +
               Number(end.entries) + L" in all";
    // Added in 64 bits, as two 32-bit fields can pass 0xFFFFFFFF together.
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

bool DataFitsArchive(uint64_t dataOffset, uint64_t compressedSize, uint64_t archiveBytes) {
    // Subtracts instead of adding, so a huge compressedSize can't wrap. With 100 bytes in all and
    // data at 90, a size of 10 fits and 11 does not.
    return dataOffset <= archiveBytes && compressedSize <= archiveBytes - dataOffset;
}

bool WalkIsComplete(unsigned long listed, unsigned long counted) { return listed >= counted; }

bool DataEndsAsRecorded(const unsigned char *after, uint32_t crc, uint64_t compressedSize,
                        uint64_t uncompressedSize) {
    if (!after) return false;
    uint32_t first = Get32(after);
    const unsigned char *fields = first == kDescriptorSignature ? after + 4 : after;
    if (Get32(fields) == crc) {
        // The 4-byte sizes are compared with the full 64-bit values, so an entry of 4 GiB or more
        // can match only the 8-byte form below. That form with a signature takes 4 + 4 + 8 + 8 =
        // 24 bytes, all of kDescriptorBytes.
        if (Get32(fields + 4) == compressedSize && Get32(fields + 8) == uncompressedSize) return true;
        if (Get64(fields + 4) == compressedSize && Get64(fields + 12) == uncompressedSize) return true;
    }
    // The CRC-32 itself may read as the signature: then the descriptor has none.
    if (first == kDescriptorSignature && crc == kDescriptorSignature && Get32(after + 4) == compressedSize &&
        Get32(after + 8) == uncompressedSize)
        return true;
    return first == 0x04034B50 || first == 0x02014B50 || first == kZip64EndSignature || first == kEndSignature;
}

const wchar_t *DescribeUnendedData() {
    return L"it is damaged: its data does not end where its central header says (no data descriptor with its "
           L"CRC-32 and sizes follows)";
}

bool DirectoryIsEncrypted(const unsigned char *directory, const unsigned char *local) {
    if (directory && Get32(directory) == 0x08064B50) return true;
    // The flags at offset 6 mean something only behind a local header's signature. Either pointer
    // may be null, which skips its test.
    return local && Get32(local) == 0x04034B50 && (Get16(local + 6) & 0x2000);
}

void DirectoryPlaces(const EndRecord &end, uint64_t &directoryStart, uint64_t &firstLocal) {
    uint64_t directoryEnd = uint64_t(end.centralDirectoryOffset) + end.centralDirectorySize;
    // The gap between the directory's computed end and the record is what precedes the archive.
    // Offset 900 and size 100 with the record at 1050 give 50, so the directory starts at 950 and
    // the first local header at 50. A directory said to end after the record gives 0.
    uint64_t before = end.position >= directoryEnd ? end.position - directoryEnd : 0;
    directoryStart = end.centralDirectoryOffset + before;
    firstLocal = before;
}

const wchar_t *DescribeEncryptedDirectory() {
    return L"its central directory is encrypted (PKWARE strong encryption); encrypted archives are not read";
}

}  // namespace ArchiveChecks
