#include "EntryWalk.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/EntryNameRules.h"

namespace fuzz {

bool ReadCurrentEntry(unzFile archive, Entry &entry) {
    char name[kNameBytes + 1];
    char comment[256];
    std::memset(name, 0, sizeof name);
    entry = Entry();
    if (unzGetCurrentFileInfo(archive, &entry.raw, name, kNameBytes, nullptr, 0, comment,
                              sizeof comment - 1) != UNZ_OK)
        return false;
    name[kNameBytes] = '\0';
    if (entry.raw.size_filename < kNameBytes) name[entry.raw.size_filename] = '\0';
    entry.nameTooLong = entry.raw.size_filename > kNameBytes;
    entry.name = name;
    for (char &c : entry.name)
        if (c == '/') c = '\\';
    entry.isDirectory = !entry.name.empty() && entry.name.back() == '\\';
    entry.wideName = WidenLeniently(entry.name);
    return true;
}

std::wstring WidenLeniently(const std::string &utf8) {
    std::wstring out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t n = utf8.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        unsigned length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length != 0 && i + length <= n;
        unsigned code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (unsigned k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (!valid) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

bool NameWouldBeWritten(const Entry &entry, size_t destinationLength) {
    if (entry.nameTooLong) return false;
    if (JudgeEntryName(entry.wideName) != NameVerdict::Acceptable) return false;
    // Destination, one backslash, the name: within a 260-unit buffer.
    size_t units = 0;  // UTF-16 units, as the target counts them
    for (wchar_t c : entry.wideName) units += static_cast<unsigned long>(c) > 0xFFFF ? 2 : 1;
    return destinationLength + 1 + units < 260;
}

void CheckAcceptedNameStaysInside(const std::wstring &name) {
    if (name.find(L':') != std::wstring::npos) {
        std::fprintf(stderr, "accepted name holds a colon (drive or stream)\n");
        std::abort();
    }
    // Depth below the destination. The system drops trailing dots and blanks:
    // a component of blanks alone then names the folder itself, one of two or
    // more dots (with or without blanks) is taken, conservatively, as a step up.
    long depth = 0;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        std::wstring raw = name.substr(start, end == std::wstring::npos ? end : end - start);
        std::wstring trimmed = raw;
        while (!trimmed.empty() && (trimmed.back() == L'.' || trimmed.back() == L' ')) trimmed.pop_back();
        if (!raw.empty() && raw != L".") {
            bool climbs = trimmed.empty() && std::count(raw.begin(), raw.end(), L'.') >= 2;
            bool stays = trimmed.empty() && !climbs;
            if (!stays) depth += climbs ? -1 : 1;
            if (depth < 0) {
                std::fprintf(stderr, "accepted name climbs out of its destination\n");
                std::abort();
            }
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
}

namespace {

struct Bytes {
    const uint8_t *data;
    size_t size;
};

bool ReadBytes(void *context, uint64_t offset, void *buffer, uint32_t length) {
    const Bytes *bytes = static_cast<const Bytes *>(context);
    if (offset > bytes->size || length > bytes->size - offset) return false;
    std::memcpy(buffer, bytes->data + offset, length);
    return true;
}

}  // namespace

bool LayoutAllowsExtraction(const uint8_t *data, size_t size, EntryOverlap::ArchiveSpans &spans) {
    Bytes bytes = {data, size};
    EntryOverlap::Layout layout = EntryOverlap::CheckArchive(size, ReadBytes, &bytes, &spans);
    if (layout == EntryOverlap::Layout::Unreadable) {
        std::fprintf(stderr, "the container opened an archive whose end record the overlap check did not find\n");
        std::abort();
    }
    return layout == EntryOverlap::Layout::Sound;
}

void CheckEntryWithinSpans(unzFile archive, const Entry &entry, const EntryOverlap::ArchiveSpans &spans) {
    uint64_t start = unzGetCurrentFileZStreamPos64(archive);
    uint64_t end = start + entry.raw.compressed_size;
    for (const EntryOverlap::Span &span : spans.entries)
        if (span.start < start && end <= span.end) return;
    std::fprintf(stderr, "the container reads entry data at %llu..%llu, outside every span the overlap check saw\n",
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    std::abort();
}

}  // namespace fuzz
