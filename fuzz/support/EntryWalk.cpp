/*
 * Splits what can go wrong with a fuzzed archive into two outcomes: input the extractors would
 * refuse returns false and ends the caller's walk, while a broken promise of the library prints a
 * message and aborts. The layout check comes first and fills the spans that later confine each
 * opened entry's data. Each entry is then read, judged by name, tested for climbing out and passed
 * to the walk object, which remembers what earlier entries wrote. That object must therefore live
 * for exactly one archive and see its entries in order.
 */
#include "EntryWalk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container/ArchiveOpening.h"
#include "entries/EntryNameRules.h"

namespace fuzz {

void Fail(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::wstring FoldAscii(const std::wstring &name) {
    std::wstring folded = name;
    for (wchar_t &c : folded)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return folded;
}

bool ReadCurrentEntry(unzFile archive, Entry &entry) {
    if (!ReadEntryInfo(archive, entry.info)) return false;
    const EntryInfo &info = entry.info;
    if (info.wideName.find(L'/') != std::wstring::npos) Fail("a decoded name holds a slash");
    if (info.isDirectory != (info.kind == HeaderRules::Kind::Folder)) Fail("folder flag and kind differ");
    if (info.isDirectory && !info.wideName.empty() && info.wideName.back() != L'\\')
        Fail("a folder's name does not end in a backslash");
    for (wchar_t c : info.wideName)
        if (static_cast<unsigned long>(c) > 0xFFFF) Fail("a decoded name holds more than UTF-16 units");
    // Only a name decoded without refusal has to survive the round trip; a refused one is turned
    // away later by NameWouldBeWritten.
    if (info.nameRefusal == NameDecoding::Refusal::None) {
        std::string utf8 = NameDecoding::EncodeUtf8(info.wideName);
        std::wstring back;
        if (!NameDecoding::DecodeUtf8(utf8.data(), utf8.size(), back) || back != info.wideName)
            Fail("a decoded name does not come back through UTF-8");
    }
    return true;
}

bool NameWouldBeWritten(const Entry &entry, size_t destinationLength) {
    const EntryInfo &info = entry.info;
    if (info.nameRefusal != NameDecoding::Refusal::None) return false;
    // With a destination of 12, a name of 246 units gives 12 + 1 + 246 = 259 and passes, leaving
    // one unit for the terminator; 247 gives 260 and is refused.
    if (JudgeEntryName(info.wideName) != NameVerdict::Acceptable || NamesOnlyTheDestination(info.wideName)) return false;
    // Destination, one backslash, the name: within a 260-unit buffer.
    return destinationLength + 1 + info.wideName.size() < 260;
}

// The collision table gets FoldAscii as its case mapping, so "A.txt" and "a.txt" count as one
// name.
CallWalk::CallWalk(HeaderRules::Methods methods) : methods_(methods), collisions_(FoldAscii) {}

// Judging and the clash check come before anything is recorded, because an entry recorded first
// would clash with itself.
bool CallWalk::accept(const Entry &entry) {
    const EntryInfo &info = entry.info;
    if (!info.isDirectory) {
        HeaderRules::DataRefusal refusal = HeaderRules::JudgeData(info.compressionMethod, info.flag, methods_);
        if (refusal != HeaderRules::DataRefusal::None) return false;
        // States the method rule a second time, independently of JudgeData, so that a wrongly
        // lenient verdict there aborts instead of passing unnoticed.
        bool readable = info.compressionMethod == 0 ||
                        (info.compressionMethod == 8 && methods_ == HeaderRules::Methods::StoredOrDeflated);
        if (!readable || (info.flag & HeaderRules::kEncryptedFlag)) Fail("a method or encryption was let through");
    }
    uint32_t earlier = 0;
    std::wstring where;
    if (collisions_.check(info.wideName, info.isDirectory, earlier, where) != EntryCollisions::Clash::None)
        return false;
    // The entry's central directory offset serves as its identity in the collision table, and the
    // check below expects it back in `earlier`.
    uint32_t place = static_cast<uint32_t>(info.directoryOffset);
    collisions_.foldersMade(info.wideName, info.isDirectory, place);
    if (info.isDirectory) return true;
    collisions_.fileMade(info.wideName, place);
    // What was just written is found again, under any case, as written by this entry.
    if (collisions_.check(FoldAscii(info.wideName), false, earlier, where) != EntryCollisions::Clash::SameFile ||
        earlier != place)
        Fail("a file just written is not found again");
    return true;
}

// Walks the components and aborts as soon as the depth falls below zero, not just at the end.
// "a\..\b" goes 1, 0, 1 and passes; "..\a" starts at -1 and aborts, although it would finish at 0.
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
        // Empty components, as in "a\\b", and a plain "." leave the depth unchanged.
        if (!raw.empty() && raw != L".") {
            // ".. " trims to nothing and holds two dots, so it climbs; ". " holds one and stays;
            // "..a" keeps its letter and counts as an ordinary step down.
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
    // The offset is compared first so that the subtraction cannot wrap; adding offset and length
    // instead could overflow and let a huge offset through.
    if (offset > bytes->size || length > bytes->size - offset) return false;
    std::memcpy(buffer, bytes->data + offset, length);
    return true;
}

}  // namespace

bool LayoutAllowsExtraction(const uint8_t *data, size_t size, EntryOverlap::ArchiveSpans &spans) {
    Bytes bytes = {data, size};
    EntryOverlap::Layout layout = EntryOverlap::CheckArchive(size, ReadBytes, &bytes, &spans);
    // An archive without entries is opened from its lone end record, where the
    // check does not look; it has nothing to overlap.
    if (layout == EntryOverlap::Layout::Unreadable && IsLoneEndRecord(data, size)) return true;
    if (layout == EntryOverlap::Layout::Unreadable) {
        std::fprintf(stderr, "the container opened an archive whose end record the overlap check did not find\n");
        std::abort();
    }
    return layout == EntryOverlap::Layout::Sound;
}

void CheckEntryWithinSpans(unzFile archive, const Entry &entry, const EntryOverlap::ArchiveSpans &spans) {
    uint64_t start = unzGetCurrentFileZStreamPos64(archive);
    uint64_t end = start + entry.info.compressedSize;
    // The start must lie strictly inside the span, since a local header precedes the data, while
    // the end may touch the span's end. In a span 0..100, data at 40 may take 60 bytes but not 61.
    for (const EntryOverlap::Span &span : spans.entries)
        if (span.start < start && end <= span.end) return;
    std::fprintf(stderr, "the container reads entry data at %llu..%llu, outside every span the overlap check saw\n",
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    std::abort();
}

}  // namespace fuzz
