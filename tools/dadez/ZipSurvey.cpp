#include "ZipSurvey.h"

#include <algorithm>

namespace ZipSurvey {

namespace {

const uint32_t kEndSignature = 0x06054B50;
const uint32_t kZip64LocatorSignature = 0x07064B50;
const uint32_t kCentralSignature = 0x02014B50;
const uint32_t kLocalSignature = 0x04034B50;
const size_t kEndRecordSize = 22;
const size_t kCentralHeaderSize = 46;
const size_t kLocalHeaderSize = 30;
const size_t kMaxCommentSize = 65535;

uint16_t Read16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct EndRecord {
    uint64_t offset = 0;
    uint16_t entryCount = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
};

Survey Unreadable(Kind kind, const std::wstring &problem) {
    Survey survey;
    survey.kind = kind;
    survey.problem = problem;
    return survey;
}

// The last end record whose comment length reaches exactly to the end of the file.
bool FindEndRecord(ByteSource &source, EndRecord &end) {
    uint64_t size = source.size();
    if (size < kEndRecordSize) return false;
    size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndRecordSize + kMaxCommentSize));
    std::vector<uint8_t> tail(tailSize);
    uint64_t tailOffset = size - tailSize;
    if (!source.read(tailOffset, tail.data(), tailSize)) return false;
    for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        const uint8_t *p = tail.data() + at;
        if (Read32(p) != kEndSignature) continue;
        if (at + kEndRecordSize + Read16(p + 20) != tailSize) continue;
        end.offset = tailOffset + at;
        end.entryCount = Read16(p + 10);
        end.directorySize = Read32(p + 12);
        end.directoryOffset = Read32(p + 16);
        return true;
    }
    return false;
}

bool HasZip64Locator(ByteSource &source, uint64_t endOffset) {
    if (endOffset < 20) return false;
    uint8_t locator[4];
    return source.read(endOffset - 20, locator, 4) && Read32(locator) == kZip64LocatorSignature;
}

bool ReadCentralDirectory(const std::vector<uint8_t> &directory, uint16_t count,
                          std::vector<Entry> &entries) {
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (directory.size() - at < kCentralHeaderSize) return false;
        const uint8_t *p = directory.data() + at;
        if (Read32(p) != kCentralSignature) return false;
        size_t nameLength = Read16(p + 28), extraLength = Read16(p + 30), commentLength = Read16(p + 32);
        size_t total = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (directory.size() - at < total) return false;
        Entry entry;
        entry.versionMadeBy = Read16(p + 4);
        entry.method = Read16(p + 10);
        entry.dosDateTime = (static_cast<uint32_t>(Read16(p + 14)) << 16) | Read16(p + 12);
        entry.crc = Read32(p + 16);
        entry.externalAttributes = Read32(p + 38);
        entry.storedSize = Read32(p + 20);
        entry.uncompressedSize = Read32(p + 24);
        entry.localHeaderOffset = Read32(p + 42);
        entry.name.assign(reinterpret_cast<const char *>(p + kCentralHeaderSize), nameLength);
        entry.isFolder = !entry.name.empty() && (entry.name.back() == '\\' || entry.name.back() == '/');
        entries.push_back(entry);
        at += total;
    }
    return true;
}

// Reads the local header's extra field and, when it is a size text, its value.
void ReadLocalSizeText(ByteSource &source, Entry &entry) {
    uint8_t header[kLocalHeaderSize];
    if (!source.read(entry.localHeaderOffset, header, kLocalHeaderSize)) return;
    if (Read32(header) != kLocalSignature) return;
    size_t nameLength = Read16(header + 26), extraLength = Read16(header + 28);
    if (extraLength == 0) return;
    std::vector<uint8_t> extra(extraLength);
    if (!source.read(uint64_t(entry.localHeaderOffset) + kLocalHeaderSize + nameLength, extra.data(),
                     extraLength))
        return;
    entry.hasSizeText = ParseSizeText(extra.data(), extra.size(), entry.sizeText);
}

}  // namespace

bool ParseSizeText(const uint8_t *field, size_t length, uint64_t &value) {
    size_t digits = 0;
    uint64_t result = 0;
    while (digits < length && field[digits] != 0) {
        uint8_t c = field[digits];
        if (c < '0' || c > '9') return false;
        uint64_t next = result * 10 + (c - '0');
        if (next / 10 != result) return false;  // overflow
        result = next;
        ++digits;
    }
    if (digits == 0) return false;
    if (digits > 1 && field[0] == '0') return false;
    value = result;
    return true;
}

Kind KindOf(const std::vector<Entry> &entries) {
    bool anyFile = false, allKx = true, backslashFolders = false, slashFolders = false;
    for (const Entry &entry : entries) {
        if (entry.isFolder) {
            (entry.name.back() == '\\' ? backslashFolders : slashFolders) = true;
            continue;
        }
        anyFile = true;
        if (entry.method != 0 || !entry.hasSizeText) allKx = false;
    }
    if (anyFile) return allKx ? Kind::Kx : Kind::Standard;
    return backslashFolders && !slashFolders ? Kind::Kx : Kind::Standard;
}

Survey SurveyArchive(ByteSource &source) {
    EndRecord end;
    if (!FindEndRecord(source, end))
        return Unreadable(Kind::NotZip, L"not a ZIP archive (no end of central directory record)");
    bool zip64Marks = end.entryCount == 0xFFFF || end.directoryOffset == 0xFFFFFFFF ||
                      end.directorySize == 0xFFFFFFFF;
    if (zip64Marks && HasZip64Locator(source, end.offset))
        return Unreadable(Kind::Zip64, L"a ZIP64 archive, which dadez does not read");
    if (uint64_t(end.directoryOffset) + end.directorySize > end.offset)
        return Unreadable(Kind::NotZip, L"not a readable ZIP archive (central directory out of place)");

    std::vector<uint8_t> directory(end.directorySize);
    if (!directory.empty() && !source.read(end.directoryOffset, directory.data(), directory.size()))
        return Unreadable(Kind::NotZip, L"not a readable ZIP archive (central directory cut short)");
    Survey survey;
    if (!ReadCentralDirectory(directory, end.entryCount, survey.entries))
        return Unreadable(Kind::NotZip, L"not a readable ZIP archive (damaged central directory)");

    for (Entry &entry : survey.entries) {
        if (entry.isFolder) {
            ++survey.folders;
            continue;
        }
        ++survey.files;
        if (entry.method == 0) ReadLocalSizeText(source, entry);
    }
    survey.kind = KindOf(survey.entries);
    for (const Entry &entry : survey.entries)
        if (!entry.isFolder)
            survey.totalBytes += survey.kind == Kind::Kx ? entry.sizeText : entry.uncompressedSize;
    return survey;
}

}  // namespace ZipSurvey
