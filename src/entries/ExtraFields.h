// What the extractors read from an entry's central extra field, a sequence of
// tagged records (a 2-byte tag, a 2-byte data size, the data): the Unicode
// path (0x7075) and the exact last-write time from the NTFS record (0x000A)
// or the extended timestamp (0x5455). A malformed field is read as far as
// its records are whole. Plain bytes only, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ExtraFields {

const uint16_t kNtfsTag = 0x000A;
const uint16_t kExtendedTimestampTag = 0x5455;
const uint16_t kUnicodePathTag = 0x7075;

// The data of the first whole record with `tag`; false when there is none.
bool FindRecord(const unsigned char *extra, size_t length, uint16_t tag, const unsigned char *&data,
                size_t &size);

// A Unicode path record of version 1: the CRC-32 of the header's name it was
// made for, and the name in UTF-8.
struct UnicodePath {
    uint32_t nameCrc = 0;
    const unsigned char *name = nullptr;
    size_t length = 0;
};
bool FindUnicodePath(const unsigned char *extra, size_t length, UnicodePath &path);

// The last-write time as a FILETIME value (100-ns ticks since 1601, UTC):
// from the NTFS record when it holds a non-zero one, else from the extended
// timestamp's modification time (seconds since 1970, unsigned); false when
// neither is there.
bool FindLastWriteTime(const unsigned char *extra, size_t length, uint64_t &fileTime);

// Seconds since 1970 (UTC) as a FILETIME value.
uint64_t FileTimeOfUnixTime(uint32_t seconds);

}  // namespace ExtraFields
