// What an archive holds, read through the same container code and the same
// reading of each entry (entries/EntryHeader.h) as the library's extractors: the
// format to unpack it with, and the counts, names and sizes for the listing
// and the progress bar. KX archives are ZIP files whose file entries are all
// stored (method 0) and carry the file's length as decimal text, ended by a
// NUL byte, as their whole local extra field. No system calls: the archive's
// bytes come through a ByteSource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZipSurvey {

enum class Kind { NotZip, Standard, Kx };

struct Entry {
    std::string name;        // as the extractors write it (UTF-8, backslash-separated)
    bool isFolder = false;   // a final separator, or a folder by the attributes of its system
    bool storedWithBackslash = false;  // the stored name ends in a backslash, as KX folder entries do
    uint16_t method = 0;
    uint32_t storedSize = 0;     // compressed size from the central directory
    uint32_t uncompressedSize = 0;
    uint32_t dosDateTime = 0;        // DOS date in the high 16 bits, time in the low 16
    uint32_t externalAttributes = 0;
    uint16_t versionMadeBy = 0;      // its high byte names the system (3: Unix)
    uint32_t crc = 0;
    bool hasSizeText = false;    // the local extra field is a KX size text
    uint64_t sizeText = 0;
};

struct Survey {
    Kind kind = Kind::NotZip;
    std::wstring problem;  // why the archive is not readable, when it is not
    std::vector<Entry> entries;
    uint32_t files = 0;
    uint32_t folders = 0;
    uint64_t totalBytes = 0;  // what unpacking writes: size texts for KX, else uncompressed sizes
};

// Random access to the archive's bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; false when they are not all there.
    virtual bool read(uint64_t offset, void *buffer, size_t count) = 0;
};

// A decimal KX size text: digits without sign or leading zeros, up to the
// first NUL byte or the end of the field.
bool ParseSizeText(const uint8_t *field, size_t length, uint64_t &value);

// The format that fits a list of entries: KX when there is at least one
// file entry and every file entry is stored with a size text; for an archive
// of folders only, KX when their stored names end in backslashes.
Kind KindOf(const std::vector<Entry> &entries);

// NotZip, with the problem in the archive's own terms, when the container
// refuses the archive or cannot read its whole central directory.
Survey SurveyArchive(ByteSource &source);

}  // namespace ZipSurvey
