// What an archive holds, as dadez.dll's listing (dadezListArchive) shows it:
// the format to unpack it with, and the counts, names and sizes for the
// listing and the progress bar. The library reads the archive; this program
// never reads one itself, so the listing and the extractors cannot disagree.
// The archive is listed as the KX extractor reads it: KX archives are ZIP
// files whose file entries are all stored (method 0) and carry the file's
// length as decimal text in their local extra field, which that listing
// reads; for any other entry its central directory's sizes stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dadez.h"

namespace ZipSurvey {

enum class Kind { NotZip, Standard, Kx };

struct Entry {
    std::string name;        // as the extractors write it (UTF-8, backslash-separated)
    bool isFolder = false;   // a final separator, or a folder by the attributes of its system
    uint16_t method = 0;
    uint64_t storedSize = 0;        // compressed size from the central directory, in full
    uint64_t uncompressedSize = 0;  // in full (a ZIP64 entry's too)
    uint32_t dosDateTime = 0;        // DOS date in the high 16 bits, time in the low 16
    uint32_t externalAttributes = 0;
    uint32_t crc = 0;                // as stored: of a KX entry's stored stream, not of its file
    bool hasSizeText = false;    // the local extra field is a KX size text
    uint64_t sizeText = 0;
    std::wstring refusal;        // why the KX extractor would refuse it, or empty
};

struct Survey {
    Kind kind = Kind::NotZip;
    std::wstring problem;  // why the archive is not readable, when it is not
    std::vector<Entry> entries;
    uint32_t files = 0;
    uint32_t folders = 0;
    uint64_t totalBytes = 0;  // what unpacking writes: size texts for KX, else uncompressed sizes
    bool empty() const { return kind != Kind::NotZip && entries.empty(); }
};

// The entry a listing record describes, listed as the KX extractor reads it.
Entry EntryOf(const DadezEntry &record);

// The format that fits a list of entries: KX when there is at least one
// file entry and every file entry is stored with a size text; standard
// otherwise, also for an archive of folders only (which both extractors
// unpack alike).
Kind KindOf(const std::vector<Entry> &entries);

// The problem to show for an archive the listing refused, from the text of
// the library's failure record: the reason of a "Cannot open archive" record
// alone; for a file that begins with a local header but has no end record,
// that it seems cut short.
std::wstring ProblemOf(const std::wstring &record, bool beginsWithLocalHeader);

// The survey of the archive at `path` through the library's listing; the
// listing's failure record gives the problem. Installs its own receiver of
// the library's records for the call: install yours again afterwards.
Survey SurveyArchive(const std::wstring &path, decltype(&dadezListArchive) list,
                     decltype(&dadezSetLogger) setLogger);

}  // namespace ZipSurvey
