/*
 * Finds the Unicode path and the last-write time among the tagged records of a ZIP extra field
 * held in memory. FindRecord does the walking and the bounds checks for both lookups, and again
 * for the attributes inside the NTFS record, which have the same tag, size and data shape. Found
 * data is pointed to, not copied, so the caller's buffer must outlive the results.
 */
#include "entries/ExtraFields.h"

namespace ExtraFields {

namespace {

// Little-endian, put together byte by byte, so alignment does not matter: the bytes 75 70 give
// 0x7075. The caller checks first that the bytes are there.
uint32_t Get16(const unsigned char *p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t Get32(const unsigned char *p) { return Get16(p) | (Get16(p + 2) << 16); }
uint64_t Get64(const unsigned char *p) { return Get32(p) | (uint64_t(Get32(p + 4)) << 32); }

const uint64_t kTicksPerSecond = 10000000ull;
const uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 as a FILETIME value

// The NTFS record: 4 reserved bytes, then attributes of their own (tag, size,
// data); attribute 1 holds the last-write, last-access and creation times.
bool NtfsLastWrite(const unsigned char *data, size_t size, uint64_t &fileTime) {
    if (size < 4) return false;
    const unsigned char *attribute = nullptr;
    size_t attributeSize = 0;
    // Three times of 8 bytes make the 24; the last-write time is the first of them.
    if (!FindRecord(data + 4, size - 4, 0x0001, attribute, attributeSize) || attributeSize < 24) return false;
    uint64_t lastWrite = Get64(attribute);
    // A zero time counts as absent, which lets FindLastWriteTime go on to the extended timestamp.
    if (lastWrite == 0) return false;
    fileTime = lastWrite;
    return true;
}

// The extended timestamp: a flags byte, then the times it flags, modification
// time first (the central header carries that one only).
bool ExtendedLastWrite(const unsigned char *data, size_t size, uint64_t &fileTime) {
    // Bit 0 flags the modification time; the flags byte and 4 bytes of seconds make 5.
    if (size < 5 || !(data[0] & 1)) return false;
    fileTime = FileTimeOfUnixTime(Get32(data + 1));
    return true;
}

}  // namespace

bool FindRecord(const unsigned char *extra, size_t length, uint16_t tag, const unsigned char *&data,
                size_t &size) {
    if (!extra) return false;
    size_t at = 0;
    while (at + 4 <= length) {
        uint32_t recordTag = Get16(extra + at), recordSize = Get16(extra + at + 2);
        // The loop condition keeps this subtraction from wrapping. With length 10 and at 0, a size
        // of 6 fits and a size of 7 ends the search.
        if (recordSize > length - at - 4) return false;
        if (recordTag == tag) {
            data = extra + at + 4;
            size = recordSize;
            return true;
        }
        at += 4 + recordSize;
    }
    return false;
}

bool FindUnicodePath(const unsigned char *extra, size_t length, UnicodePath &path) {
    const unsigned char *data = nullptr;
    size_t size = 0;
    if (!FindRecord(extra, length, kUnicodePathTag, data, size) || size < 5 || data[0] != 1) return false;
    path.nameCrc = Get32(data + 1);
    path.name = data + 5;
    path.length = size - 5;
    return true;
}

bool FindLastWriteTime(const unsigned char *extra, size_t length, uint64_t &fileTime) {
    const unsigned char *data = nullptr;
    size_t size = 0;
    if (FindRecord(extra, length, kNtfsTag, data, size) && NtfsLastWrite(data, size, fileTime)) return true;
    return FindRecord(extra, length, kExtendedTimestampTag, data, size) && ExtendedLastWrite(data, size, fileTime);
}

// Widened before multiplying, since the ticks outgrow 32 bits after 429 seconds.
uint64_t FileTimeOfUnixTime(uint32_t seconds) { return kUnixEpochTicks + uint64_t(seconds) * kTicksPerSecond; }

}  // namespace ExtraFields
