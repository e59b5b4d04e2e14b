#include "Listing.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "TextFormat.h"

namespace Listing {

namespace {

// Meant for numbers and short cells: output past 159 characters is cut. In that case _snwprintf
// returns a negative count and writes no terminator, hence the one set by hand. Names and paths
// are joined with + by the callers so that their length does not matter.
template <class... A> std::wstring Printed(const wchar_t *format, A... args) {
    wchar_t buffer[160];
    int n = _snwprintf(buffer, 159, format, args...);
    buffer[159] = L'\0';
    return n < 0 ? std::wstring(buffer) : std::wstring(buffer, static_cast<size_t>(n));
}

const uint32_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kFolder = 0x10, kArchive = 0x20;

// A question mark stands for an unknown size in the columns, where EntryJson writes null.
std::wstring SizeCell(const ZipSurvey::Entry &entry, Cli::Format format) {
    uint64_t size = 0;
    if (!UnpackedSize(entry, format, size)) return L"?";
    return Printed(L"%llu", static_cast<unsigned long long>(size));
}

// The method's common name; a KX file entry's stored data is an LZMA2 stream.
std::wstring MethodCell(const ZipSurvey::Entry &entry, Cli::Format format) {
    if (entry.isFolder) return L"-";
    switch (entry.method) {
    case 0: return format == Cli::Format::Kx ? L"lzma2" : L"stored";
    case 8: return L"deflate";
    case 9: return L"deflate64";
    case 12: return L"bzip2";
    case 14: return L"lzma";
    case 93: return L"zstd";
    case 95: return L"xz";
    case 99: return L"aes";
    default: return Printed(L"m%u", static_cast<unsigned>(entry.method));
    }
}

std::wstring CrcCell(const ZipSurvey::Entry &entry) {
    if (entry.isFolder) return L"-";
    return Printed(L"%08lx", static_cast<unsigned long>(entry.crc));
}

// Relies on the date filling exactly ten characters, so that index 10 is the space: "2024-06-01
// 12:00:00" becomes "2024-06-01T12:00:00".
std::wstring IsoDateTime(uint32_t dosDateTime) {
    std::wstring text = DateTimeText(dosDateTime);
    if (text.size() > 10) text[10] = L'T';
    return text;
}

}  // namespace

std::wstring EntryName(const std::string &stored) {
    if (stored.empty()) return L"";
    // The first call only measures. The flag makes it fail on malformed UTF-8 instead of
    // substituting characters, and that failure selects the byte-by-byte reading below.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, stored.data(), static_cast<int>(stored.size()),
                                nullptr, 0);
    if (n <= 0) {
        std::wstring bytes;
        // The step through unsigned char keeps byte 0xE9 as U+00E9; a signed char would be
        // sign-extended to 0xFFE9.
        for (char c : stored) bytes += static_cast<wchar_t>(static_cast<unsigned char>(c));
        return bytes;
    }
    std::wstring name(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, stored.data(), static_cast<int>(stored.size()), &name[0], n);
    return name;
}

std::wstring NameOf(const ZipSurvey::Entry &entry) { return EntryName(entry.name); }

// For 0x58C16000 the high half 0x58C1 holds 44, 6 and 1, giving 2024-06-01, and the low half
// 0x6000 gives 12:00:00. Seconds are stored halved, so only even ones appear. The fields are not
// range-checked: zero prints as 1980-00-00 00:00:00.
std::wstring DateTimeText(uint32_t dos) {
    unsigned date = dos >> 16, time = dos & 0xFFFF;
    return Printed(L"%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                   (time >> 5) & 63, (time & 31) * 2);
}

std::wstring AttributeText(const ZipSurvey::Entry &entry) {
    // Only the low byte is looked at. A value of 0x11 gives "DR...", and an entry marked as a
    // folder gets its D even when the folder bit is clear.
    uint32_t a = entry.externalAttributes & 0xFF;
    std::wstring text = L".....";
    if (entry.isFolder || (a & kFolder)) text[0] = L'D';
    if (a & kReadOnly) text[1] = L'R';
    if (a & kHidden) text[2] = L'H';
    if (a & kSystem) text[3] = L'S';
    if (a & kArchive) text[4] = L'A';
    return text;
}

// When the result is false, `size` has still been overwritten, so callers must test the result
// before using it.
bool UnpackedSize(const ZipSurvey::Entry &entry, Cli::Format format, uint64_t &size) {
    if (entry.isFolder) {
        size = 0;
        return true;
    }
    if (format == Cli::Format::Kx) {
        size = entry.sizeText;
        return entry.hasSizeText;
    }
    size = entry.uncompressedSize;
    return true;
}

Totals TotalsOf(const ZipSurvey::Survey &survey, Cli::Format format) {
    Totals totals;
    for (const ZipSurvey::Entry &entry : survey.entries) {
        if (entry.isFolder) {
            ++totals.folders;
            continue;
        }
        ++totals.files;
        uint64_t size = 0;
        // A KX file of unknown size still counts as a file and in the packed sum, but adds nothing
        // to the size.
        if (UnpackedSize(entry, format, size)) totals.size += size;
        totals.packed += entry.storedSize;
    }
    return totals;
}

std::wstring HeaderLine(const std::wstring &archive, Cli::Format format, bool detected,
                        const ZipSurvey::Survey &survey) {
    return archive + L": " + (format == Cli::Format::Kx ? L"KX archive" : L"standard archive") +
           (detected ? L" (detected)" : L" (as asked)") + L", " +
           TextFormat::Count(survey.files, L"file", L"files") + L", " +
           TextFormat::Count(survey.folders, L"folder", L"folders");
}

std::wstring ColumnsLine() {
    return L"date       time      attr          size       packed  method  crc32     name";
}

std::wstring EntryLine(const ZipSurvey::Entry &entry, Cli::Format format) {
    return DateTimeText(entry.dosDateTime) + L"  " + AttributeText(entry) +
           Printed(L" %12ls %12llu  %-7ls %-8ls  ", SizeCell(entry, format).c_str(),
                   static_cast<unsigned long long>(entry.storedSize), MethodCell(entry, format).c_str(),
                   CrcCell(entry).c_str()) +
           NameOf(entry);
}

std::wstring TotalsLine(const Totals &totals) {
    return Printed(L"%-26ls %12llu %12llu  ", L"", static_cast<unsigned long long>(totals.size),
                   static_cast<unsigned long long>(totals.packed)) +
           TextFormat::Count(totals.files, L"file", L"files") + L", " +
           TextFormat::Count(totals.folders, L"folder", L"folders") + L", ratio " +
           TextFormat::Ratio(totals.packed, totals.size);
}

std::wstring JsonString(const std::wstring &text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        switch (c) {
        case L'"': out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        default:
            if (c < 0x20) out += Printed(L"\\u%04x", static_cast<unsigned>(c));
            else out += c;
        }
    }
    return out + L"\"";
}

std::wstring HeaderJson(const std::wstring &archive, Cli::Format format, bool detected,
                        const ZipSurvey::Survey &survey) {
    return L"{\"archive\":" + JsonString(archive) + L",\"format\":\"" + Cli::FormatName(format) +
           L"\",\"detected\":" + (detected ? L"true" : L"false") +
           Printed(L",\"files\":%u,\"folders\":%u}", survey.files, survey.folders);
}

std::wstring EntryJson(const ZipSurvey::Entry &entry, Cli::Format format) {
    uint64_t size = 0;
    bool known = UnpackedSize(entry, format, size);
    std::wstring attributes;
    for (wchar_t c : AttributeText(entry))
        if (c != L'.') attributes += c;
    return L"{\"name\":" + JsonString(NameOf(entry)) + L",\"folder\":" +
           (entry.isFolder ? L"true" : L"false") + L",\"date\":\"" + IsoDateTime(entry.dosDateTime) +
           L"\",\"attributes\":\"" + attributes + L"\",\"size\":" +
           (known ? Printed(L"%llu", static_cast<unsigned long long>(size)) : std::wstring(L"null")) +
           Printed(L",\"packed\":%llu,\"method\":%u,", static_cast<unsigned long long>(entry.storedSize),
                   static_cast<unsigned>(entry.method)) +
           // The CRC-32 as stored: of the file in a standard archive, of the
           // stored LZMA2 stream (not of the file) in a KX archive.
           (format == Cli::Format::Kx ? L"\"streamCrc32\":" : L"\"crc32\":") +
           Printed(L"\"%08lx\"}", static_cast<unsigned long>(entry.crc));
}

std::wstring TotalsJson(const Totals &totals) {
    return Printed(L"{\"totals\":{\"files\":%u,\"folders\":%u,\"size\":%llu,\"packed\":%llu}}", totals.files,
                   totals.folders, static_cast<unsigned long long>(totals.size),
                   static_cast<unsigned long long>(totals.packed));
}

}  // namespace Listing
