#include "extract/EntryOverlap.h"

#include <algorithm>
#include <cstring>

#include "container/ArchiveChecks.h"
#include "container/ArchiveOpening.h"

namespace EntryOverlap {

namespace {

const uint32_t kEndSignature = 0x06054b50;
const uint32_t kZip64LocatorSignature = 0x07064b50;
const uint32_t kZip64EndSignature = 0x06064b50;
const uint32_t kCentralSignature = 0x02014b50;
const uint32_t kLocalSignature = 0x04034b50;
const uint32_t kCentralHeaderBytes = 46;
const uint32_t kLocalHeaderBytes = 30;
const uint64_t kMostCommentBytes = 0xffff;
const uint32_t kSearchChunk = 0x400;
const uint16_t kDescriptorFlag = 0x0008;

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t *p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const uint8_t *p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

struct Reader {
    uint64_t size;
    ReadAt read;
    void *context;
    // Exactly the bytes asked for, all within the file.
    bool whole(uint64_t offset, void *buffer, uint32_t length) const {
        return offset <= size && length <= size - offset && read(context, offset, buffer, length);
    }
    // As the container reads its fields: a field past the end of the file
    // reads as zero bytes, without an error.
    bool at(uint64_t offset, void *buffer, uint32_t length) const {
        std::memset(buffer, 0, length);
        if (offset >= size) return true;
        uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
        return read(context, offset, buffer, available);
    }
};

// The last occurrence of `signature` within the final 64 KiB, searched in
// chunks from the end as the container searches; 0 when there is none.
uint64_t SearchBackwards(const Reader &reader, uint32_t signature) {
    uint64_t maxBack = std::min(kMostCommentBytes, reader.size);
    uint8_t buffer[kSearchChunk + 4];
    const uint8_t want[4] = {static_cast<uint8_t>(signature), static_cast<uint8_t>(signature >> 8),
                             static_cast<uint8_t>(signature >> 16), static_cast<uint8_t>(signature >> 24)};
    uint64_t backRead = 4;
    while (backRead < maxBack) {
        backRead = backRead + kSearchChunk > maxBack ? maxBack : backRead + kSearchChunk;
        uint64_t readPos = reader.size - backRead;
        uint32_t readSize = static_cast<uint32_t>(std::min<uint64_t>(kSearchChunk + 4, reader.size - readPos));
        if (!reader.whole(readPos, buffer, readSize)) return 0;
        for (int i = static_cast<int>(readSize) - 4; i >= 0; --i)
            if (std::equal(want, want + 4, buffer + i)) {
                uint64_t found = readPos + static_cast<uint64_t>(i);
                if (found != 0) return found;
            }
    }
    return 0;
}

struct Directory {
    uint64_t endPosition = 0;  // where the (ZIP64) end record sits
    uint64_t entryCount = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool accepted = true;  // false where the container refuses the record: disks or counts
};

// The ZIP64 end record through its locator, as the container prefers it.
bool ReadZip64End(const Reader &reader, Directory &directory) {
    uint64_t locator = SearchBackwards(reader, kZip64LocatorSignature);
    if (locator == 0) return false;
    uint8_t bytes[20];
    if (!reader.at(locator, bytes, sizeof bytes)) return false;
    if (Get32(bytes + 4) != 0 || Get32(bytes + 16) != 1) return false;
    uint64_t record = Get64(bytes + 8);
    uint8_t end[56];
    if (!reader.at(record, end, 4) || Get32(end) != kZip64EndSignature) return false;
    directory.endPosition = record;
    if (!reader.at(record, end, sizeof end)) return false;  // the container fails this archive
    directory.entryCount = Get64(end + 32);
    directory.size = Get64(end + 40);
    directory.offset = Get64(end + 48);
    // Judged only on a whole record: past the end of the file the container's
    // reading of a field is not zeros alone.
    directory.accepted = record + sizeof end > reader.size ||
                         (Get32(end + 16) == 0 && Get32(end + 20) == 0 && Get64(end + 24) == directory.entryCount);
    return true;
}

bool ReadEnd(const Reader &reader, Directory &directory) {
    uint64_t end = SearchBackwards(reader, kEndSignature);
    if (end == 0) return false;
    uint8_t bytes[22];
    if (!reader.at(end, bytes, sizeof bytes)) return false;
    directory.endPosition = end;
    directory.entryCount = Get16(bytes + 10);
    directory.size = Get32(bytes + 12);
    directory.offset = Get32(bytes + 16);
    directory.accepted = end + sizeof bytes > reader.size ||
                         (Get16(bytes + 4) == 0 && Get16(bytes + 6) == 0 && Get16(bytes + 8) == directory.entryCount);
    return true;
}

// ZIP64 values of one central header from its extra field, where the 32-bit
// fields hold all ones.
void ApplyZip64Extra(const std::vector<uint8_t> &extra, uint64_t &compressed, uint64_t &uncompressed,
                     uint64_t &offset) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = Get16(&extra[at]);
        uint16_t length = Get16(&extra[at + 2]);
        size_t data = at + 4, stop = std::min(extra.size(), data + length);
        if (id == 0x0001) {
            size_t p = data;
            if (uncompressed == 0xFFFFFFFFu && p + 8 <= stop) uncompressed = Get64(&extra[p]), p += 8;
            if (compressed == 0xFFFFFFFFu && p + 8 <= stop) compressed = Get64(&extra[p]), p += 8;
            if (offset == 0xFFFFFFFFu && p + 8 <= stop) offset = Get64(&extra[p]);
        }
        at = data + length;
    }
}

// The data's start after the local header, as the container takes it (the
// local name's and extra field's lengths), and a short extra field's bytes.
void ReadPlace(const Reader &reader, uint64_t headerStart, const uint8_t *local, EntryPlace &place) {
    uint64_t nameLength = Get16(local + 26), extraLength = Get16(local + 28);
    place.localNameDiffers = nameLength != place.centralNameLength;
    uint64_t extraStart = headerStart + kLocalHeaderBytes + nameLength;
    place.dataStart = extraStart + extraLength;
    place.localRead = place.dataStart >= headerStart;
    if (extraLength <= EntryPlace::kKeptExtraBytes && place.localRead &&
        reader.whole(extraStart, place.extra, static_cast<uint32_t>(extraLength))) {
        place.extraKept = true;
        place.extraLength = static_cast<uint8_t>(extraLength);
    }
    if ((place.flag & kDescriptorFlag) && place.localRead && place.dataStart + place.compressedSize >= place.dataStart) {
        uint8_t after[ArchiveChecks::kDescriptorBytes];
        if (reader.at(place.dataStart + place.compressedSize, after, sizeof after))
            place.endsAsRecorded =
                ArchiveChecks::DataEndsAsRecorded(after, place.crc, place.compressedSize, place.uncompressedSize);
    }
}

// A central directory that is encrypted (and compressed) reads as no header
// at all (container/ArchiveChecks.h).
bool DirectoryIsEncrypted(const Reader &reader, uint64_t directoryStart, uint64_t firstLocal) {
    uint8_t directory[4], local[kLocalHeaderBytes];
    return reader.at(directoryStart, directory, sizeof directory) && reader.at(firstLocal, local, sizeof local) &&
           ArchiveChecks::DirectoryIsEncrypted(directory, local);
}

}  // namespace

bool AnyOverlap(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.start < b.start || (a.start == b.start && a.end < b.end); });
    uint64_t reach = 0;
    bool first = true;
    for (const Span &span : spans) {
        if (!first && span.start < reach) return true;
        reach = first ? span.end : std::max(reach, span.end);
        first = false;
    }
    return false;
}

namespace {

Layout CheckWithin(const Reader &reader, ArchiveSpans *found, std::vector<EntryPlace> *places) {
    Directory directory;
    if (!ReadZip64End(reader, directory) && !ReadEnd(reader, directory)) return Layout::Unreadable;
    if (!directory.accepted) return Layout::Unreadable;
    if (directory.endPosition < directory.offset || directory.endPosition - directory.offset < directory.size)
        return Layout::Unreadable;
    uint64_t before = directory.endPosition - (directory.offset + directory.size);

    ArchiveSpans spans;
    uint64_t position = directory.offset + before;
    spans.centralDirectory = {position, position + directory.size};
    // The container walks as many headers as the end record counts, and with
    // the count 65,535 on until a header cannot be read.
    bool counted = directory.entryCount != 0xffff;
    std::vector<uint8_t> extra;
    std::vector<EntryPlace> walked;
    std::vector<uint16_t> centralNames;
    if (directory.entryCount != 0 && DirectoryIsEncrypted(reader, position, before)) {
        uint8_t header[4];
        if (!reader.at(position, header, sizeof header) || Get32(header) != kCentralSignature)
            return Layout::EncryptedDirectory;
    }
    for (uint64_t index = 0; !counted || index < directory.entryCount; ++index) {
        uint8_t header[kCentralHeaderBytes];
        if (!reader.at(position, header, sizeof header) || Get32(header) != kCentralSignature) break;
        uint64_t compressed = Get32(header + 20), uncompressed = Get32(header + 24);
        uint32_t nameLength = Get16(header + 28), extraLength = Get16(header + 30),
                 commentLength = Get16(header + 32);
        uint64_t localOffset = Get32(header + 42);
        if (extraLength != 0) {
            extra.resize(extraLength);
            if (!reader.at(position + kCentralHeaderBytes + nameLength, extra.data(), extraLength)) break;
            ApplyZip64Extra(extra, compressed, uncompressed, localOffset);
        }
        uint64_t start = localOffset + before;
        uint64_t length = kLocalHeaderBytes + nameLength + compressed;
        spans.entries.push_back({start, start + length < start ? UINT64_MAX : start + length});
        centralNames.push_back(static_cast<uint16_t>(nameLength));
        if (places) {
            EntryPlace place;
            place.compressedSize = compressed;
            place.uncompressedSize = uncompressed;
            place.crc = Get32(header + 16);
            place.method = Get16(header + 10);
            place.flag = Get16(header + 8);
            place.centralNameLength = static_cast<uint16_t>(nameLength);
            walked.push_back(place);
        }
        position += kCentralHeaderBytes + nameLength + extraLength + commentLength;
        spans.centralDirectory.end = std::max(spans.centralDirectory.end, position);
    }

    // Each local header adds its own extra field, which the central header
    // does not give; read in the order of the offsets, so the file is read
    // forwards. A header that cannot be read keeps the span above: the
    // container fails that entry anyway.
    std::vector<size_t> order(spans.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return spans.entries[a].start < spans.entries[b].start; });
    for (size_t i : order) {
        Span &entry = spans.entries[i];
        uint8_t local[kLocalHeaderBytes];
        if (!reader.at(entry.start, local, sizeof local) || Get32(local) != kLocalSignature) continue;
        uint64_t extraLength = Get16(local + 28);
        entry.end = entry.end + extraLength < entry.end ? UINT64_MAX : entry.end + extraLength;
        // The span took the central name's length; the local one is what lies there.
        uint64_t localName = Get16(local + 26), centralName = centralNames[i];
        if (entry.end != UINT64_MAX) {
            uint64_t base = entry.end - centralName;
            entry.end = base + localName < base ? UINT64_MAX : base + localName;
        }
        if (places) ReadPlace(reader, entry.start, local, walked[i]);
    }
    std::sort(spans.entries.begin(), spans.entries.end(),
              [](const Span &a, const Span &b) { return a.start < b.start; });

    std::vector<Span> all = spans.entries;
    all.push_back(spans.centralDirectory);
    bool overlapping = AnyOverlap(all);
    if (found) *found = spans;
    if (places) places->swap(walked);
    return overlapping ? Layout::Overlapping : Layout::Sound;
}

// Where the container opens an archive whose end record lies beyond its own
// search (container/ArchiveOpening.h): the file up to the end of that record.
bool ViewBehindLongComment(const Reader &reader, uint64_t &end) {
    uint64_t length = std::min<uint64_t>(reader.size, kEndSearchBytes);
    std::vector<uint8_t> tail(static_cast<size_t>(length));
    uint64_t position = 0;
    if (!reader.whole(reader.size - length, tail.data(), static_cast<uint32_t>(length)) ||
        !LocateEndRecord(tail.data(), tail.size(), reader.size, position) || position == 0 ||
        reader.size - position < kMostCommentBytes)
        return false;
    end = position + kEndRecordBytes;
    return true;
}

}  // namespace

Layout CheckArchive(uint64_t fileSize, ReadAt read, void *context, ArchiveSpans *found,
                    std::vector<EntryPlace> *places) {
    Reader reader = {fileSize, read, context};
    Layout layout = CheckWithin(reader, found, places);
    uint64_t end = 0;
    if (layout != Layout::Unreadable || !ViewBehindLongComment(reader, end)) return layout;
    Reader view = {end, read, context};
    return CheckWithin(view, found, places);
}

}  // namespace EntryOverlap
