// What an archive holds, read by the host itself from the ZIP headers: the
// format to unpack it with, and the counts and sizes for the progress bar.
// KX archives are ZIP files whose file entries are all stored (method 0) and
// carry the file's length as decimal text, ended by a NUL byte, as their
// whole local extra field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZipSurvey {

enum class Kind { NotZip, Zip64, Standard, Kx };

struct Entry {
    std::string name;        // as stored: UTF-8 bytes
    bool isFolder = false;   // the name ends in a backslash or slash
    uint16_t method = 0;
    uint32_t storedSize = 0;     // compressed size from the central directory
    uint32_t uncompressedSize = 0;
    uint32_t localHeaderOffset = 0;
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
// of folders only, KX when their names use backslashes.
Kind KindOf(const std::vector<Entry> &entries);

Survey SurveyArchive(ByteSource &source);

}  // namespace ZipSurvey
