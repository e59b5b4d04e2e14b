// What `dadez list` prints for an archive as the library's listing shows it:
// a line per entry (date and time, attributes, size, packed size, method,
// CRC-32, name), the totals, and the same as JSON objects, one per line, for
// scripts. Plain values in, text out.
#pragma once

#include <cstdint>
#include <string>

#include "CommandLine.h"
#include "ZipSurvey.h"

namespace Listing {

// An entry's name as stored (UTF-8), as wide text; bytes that are not UTF-8
// are taken one by one.
std::wstring EntryName(const std::string &stored);
// An entry's name as the host shows and matches it: every use of an entry's
// wide name goes through here.
std::wstring NameOf(const ZipSurvey::Entry &entry);

// "2024-06-01 12:00:00" from a DOS date (high 16 bits) and time (low 16 bits).
std::wstring DateTimeText(uint32_t dosDateTime);

// Five cells, "DRHSA" with '.' for each attribute that is not set: folder,
// read-only, hidden, system, archive (from the MS-DOS attribute byte, and the
// folder mark of the name).
std::wstring AttributeText(const ZipSurvey::Entry &entry);

// The size an entry unpacks to: the size text for a KX entry, else the
// uncompressed size. False for a KX file entry without a size text.
bool UnpackedSize(const ZipSurvey::Entry &entry, Cli::Format format, uint64_t &size);

struct Totals {
    uint32_t files = 0;
    uint32_t folders = 0;
    uint64_t size = 0;
    uint64_t packed = 0;
};
Totals TotalsOf(const ZipSurvey::Survey &survey, Cli::Format format);

std::wstring HeaderLine(const std::wstring &archive, Cli::Format format, bool detected,
                        const ZipSurvey::Survey &survey);
std::wstring ColumnsLine();
std::wstring EntryLine(const ZipSurvey::Entry &entry, Cli::Format format);
std::wstring TotalsLine(const Totals &totals);

// JSON text of a string, with its quotes.
std::wstring JsonString(const std::wstring &text);
std::wstring HeaderJson(const std::wstring &archive, Cli::Format format, bool detected,
                        const ZipSurvey::Survey &survey);
std::wstring EntryJson(const ZipSurvey::Entry &entry, Cli::Format format);
std::wstring TotalsJson(const Totals &totals);

}  // namespace Listing
