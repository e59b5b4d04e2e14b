#include "ZipSurvey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/ArchiveChecks.h"
#include "container/ArchiveOpening.h"
#include "entries/EntryHeader.h"

namespace ZipSurvey {

namespace {

// ---- The container over a ByteSource ---------------------------------------
//
// The table's open routine takes the source's address for the path. Positions
// follow the library's binding: the container's 32-bit range, steps back from
// the current position, a read past the end giving no bytes.

// The container reads the central directory in small pieces and, for each
// stored entry, its local header far from there: two blocks of the source
// are held, so that neither read throws the other's block away.
const size_t kBlockBytes = 16u << 10;

struct Block {
    uint64_t start = 0;
    std::vector<unsigned char> bytes;
    bool holds(uint64_t position, size_t count) const {
        return position >= start && position - start <= bytes.size() && count <= bytes.size() - (position - start);
    }
};

struct Cursor {
    ByteSource *source;
    uint64_t position = 0;
    bool failed = false;
    Block blocks[2];
    unsigned lastUsed = 0;

    explicit Cursor(ByteSource *from) : source(from) {}

    // `count` bytes at the position, all within the source.
    bool read(void *buffer, size_t count) {
        if (count > kBlockBytes) return source->read(position, buffer, count);
        unsigned slot = blocks[0].holds(position, count) ? 0 : blocks[1].holds(position, count) ? 1 : 2;
        if (slot == 2) {
            slot = 1 - lastUsed;
            Block &block = blocks[slot];
            block.start = position;
            block.bytes.resize(static_cast<size_t>(std::min<uint64_t>(kBlockBytes, source->size() - position)));
            if (!source->read(position, block.bytes.data(), block.bytes.size())) {
                block.bytes.clear();
                return false;
            }
        }
        lastUsed = slot;
        const Block &block = blocks[slot];
        std::memcpy(buffer, block.bytes.data() + (position - block.start), count);
        return true;
    }
};

Cursor *CursorOf(voidpf stream) { return static_cast<Cursor *>(stream); }

voidpf ZCALLBACK OpenSource(voidpf, const void *path, int mode) {
    if (!path || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    ByteSource *source = static_cast<ByteSource *>(const_cast<void *>(path));
    try {
        return new Cursor(source);
    } catch (...) {
        return nullptr;
    }
}

uLong ZCALLBACK ReadSource(voidpf, voidpf stream, void *buffer, uLong size) {
    Cursor *cursor = CursorOf(stream);
    uint64_t total = cursor->source->size();
    if (cursor->position >= total) return 0;
    size_t count = static_cast<size_t>(std::min<uint64_t>(size, total - cursor->position));
    bool read = false;
    try {
        read = cursor->read(buffer, count);
    } catch (...) {
        read = false;  // no memory for a block
    }
    if (!read) {
        cursor->failed = true;
        return 0;
    }
    cursor->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK WriteSource(voidpf, voidpf stream, const void *, uLong) {
    CursorOf(stream)->failed = true;
    return 0;
}

ZPOS64_T ZCALLBACK TellSource(voidpf, voidpf stream) {
    uint64_t position = CursorOf(stream)->position;
    return position >= 0xFFFFFFFFull ? ~ZPOS64_T(0) : position;
}

long ZCALLBACK SeekSource(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Cursor *cursor = CursorOf(stream);
    int64_t step = 0;
    if (!ReadingSeekOffset(offset, origin, step)) return -1;
    uint64_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = cursor->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = cursor->source->size(); break;
    default: return -1;
    }
    if (step < 0 && base < uint64_t(0) - static_cast<uint64_t>(step)) return -1;
    cursor->position = base + static_cast<uint64_t>(step);  // wraps back for a step back
    return 0;
}

int ZCALLBACK CloseSource(voidpf, voidpf stream) {
    delete CursorOf(stream);
    return 0;
}

int ZCALLBACK SourceError(voidpf, voidpf stream) { return CursorOf(stream)->failed ? 1 : 0; }

zlib_filefunc64_def SourceFunctions() {
    zlib_filefunc64_def functions;
    functions.zopen64_file = OpenSource;
    functions.zread_file = ReadSource;
    functions.zwrite_file = WriteSource;
    functions.ztell64_file = TellSource;
    functions.zseek64_file = SeekSource;
    functions.zclose_file = CloseSource;
    functions.zerror_file = SourceError;
    functions.opaque = nullptr;
    return functions;
}

// ---- The survey ------------------------------------------------------------

Survey Unreadable(const std::wstring &problem) {
    Survey survey;
    survey.kind = Kind::NotZip;
    survey.problem = problem;
    return survey;
}

// Why the container refused the archive: the extractors' reason, read from the
// same tail of the file.
std::wstring RefusalReason(ByteSource &source) {
    uint64_t size = source.size();
    size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, ArchiveChecks::kTailBytes));
    std::vector<unsigned char> tail(tailLength);
    if (tailLength > 0 && !source.read(size - tailLength, tail.data(), tailLength)) return L"it cannot be read";
    return ArchiveChecks::DescribeUnreadableArchive(tail.data(), tailLength, size - tailLength);
}

Entry EntryOf(const EntryInfo &info) {
    Entry entry;
    entry.name = NameDecoding::EncodeUtf8(info.wideName);
    entry.isFolder = info.isDirectory;
    size_t stored = std::char_traits<char>::length(info.name.c_str());
    entry.storedWithBackslash = stored > 0 && info.name[stored - 1] == '\\';
    entry.method = static_cast<uint16_t>(info.compressionMethod);
    entry.storedSize = static_cast<uint32_t>(info.compressedSize);
    entry.uncompressedSize = static_cast<uint32_t>(info.uncompressedSize);
    entry.dosDateTime = static_cast<uint32_t>(info.dosDateTime);
    entry.externalAttributes = static_cast<uint32_t>(info.externalAttributes);
    entry.versionMadeBy = static_cast<uint16_t>(info.versionMadeBy);
    entry.crc = static_cast<uint32_t>(info.crc);
    return entry;
}

// The current entry's local extra field, when it is a KX size text; the
// entry is opened raw, so that nothing is inflated.
void ReadLocalSizeText(unzFile archive, Entry &entry) {
    if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) return;
    int length = unzGetLocalExtrafield(archive, nullptr, 0);
    if (length > 0) {
        std::vector<uint8_t> field(static_cast<size_t>(length));
        if (unzGetLocalExtrafield(archive, field.data(), static_cast<unsigned>(length)) == length)
            entry.hasSizeText = ParseSizeText(field.data(), field.size(), entry.sizeText);
    }
    unzCloseCurrentFile(archive);
}

// Why the first central header cannot be read: an encrypted directory is
// named as such.
std::wstring FirstHeaderProblem(ByteSource &source) {
    uint64_t size = source.size();
    size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, ArchiveChecks::kTailBytes));
    std::vector<unsigned char> tail(tailLength);
    ArchiveChecks::EndRecord end;
    uint64_t directoryStart = 0, firstLocal = 0;
    unsigned char directory[4] = {}, local[30] = {};
    if (tailLength > 0 && source.read(size - tailLength, tail.data(), tailLength) &&
        ArchiveChecks::FindEndRecord(tail.data(), tailLength, size - tailLength, end)) {
        ArchiveChecks::DirectoryPlaces(end, directoryStart, firstLocal);
        bool haveDirectory = source.read(directoryStart, directory, sizeof directory);
        bool haveLocal = source.read(firstLocal, local, sizeof local);
        if (ArchiveChecks::DirectoryIsEncrypted(haveDirectory ? directory : nullptr, haveLocal ? local : nullptr))
            return ArchiveChecks::DescribeEncryptedDirectory();
    }
    return L"the first header of its central directory is damaged or missing";
}

// Every entry the central directory holds, in its order; false with the
// problem when the walk ends before the end record's count.
bool ReadEntries(unzFile archive, ByteSource &source, Survey &survey) {
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK) {
        survey.problem = L"its end record cannot be read";
        return false;
    }
    if (global.number_entry == 0) return true;
    if (unzGoToFirstFile(archive) != UNZ_OK) {
        survey.problem = FirstHeaderProblem(source);
        return false;
    }
    unsigned long listed = 0;
    for (;;) {
        EntryInfo info;
        if (!ReadEntryInfo(archive, info)) break;
        Entry entry = EntryOf(info);
        if (!entry.isFolder && entry.method == 0) ReadLocalSizeText(archive, entry);
        survey.entries.push_back(std::move(entry));
        ++listed;
        if (unzGoToNextFile(archive) != UNZ_OK) break;
    }
    if (ArchiveChecks::WalkIsComplete(listed, global.number_entry)) return true;
    survey.problem = L"its central directory is damaged: " + std::to_wstring(listed) + L" of the " +
                     std::to_wstring(global.number_entry) + L" entries its end record counts can be read";
    return false;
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
    bool anyFile = false, allKx = true, backslashFolders = false, otherFolders = false;
    for (const Entry &entry : entries) {
        if (entry.isFolder) {
            (entry.storedWithBackslash ? backslashFolders : otherFolders) = true;
            continue;
        }
        anyFile = true;
        if (entry.method != 0 || !entry.hasSizeText) allKx = false;
    }
    if (anyFile) return allKx ? Kind::Kx : Kind::Standard;
    return backslashFolders && !otherFolders ? Kind::Kx : Kind::Standard;
}

Survey SurveyArchive(ByteSource &source) {
    unzFile archive = OpenArchiveWith(SourceFunctions(), &source);
    if (!archive) return Unreadable(RefusalReason(source));
    Survey survey;
    bool whole = ReadEntries(archive, source, survey);
    unzClose(archive);
    if (!whole) return Unreadable(survey.problem);

    for (const Entry &entry : survey.entries) (entry.isFolder ? survey.folders : survey.files) += 1;
    survey.kind = KindOf(survey.entries);
    for (const Entry &entry : survey.entries)
        if (!entry.isFolder)
            survey.totalBytes += survey.kind == Kind::Kx ? entry.sizeText : entry.uncompressedSize;
    return survey;
}

}  // namespace ZipSurvey
