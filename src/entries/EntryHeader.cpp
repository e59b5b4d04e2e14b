#include "entries/EntryHeader.h"

#include <cstring>
#include <vector>

#include "entries/ExtraFields.h"

namespace {

// Extra fields and names are short; a longer one is read a second time into the heap.
const size_t kShortExtraBytes = 1024;
const size_t kShortNameBytes = 1024;

}  // namespace

bool ReadEntryInfo(unzFile archive, EntryInfo &info) {
    info = EntryInfo{};
    if (!archive) return false;
    unz_file_info raw;
    unsigned char shortExtra[kShortExtraBytes];
    char shortName[kShortNameBytes];
    if (unzGetCurrentFileInfo(archive, &raw, shortName, kShortNameBytes, shortExtra, kShortExtraBytes,
                              info.comment, kEntryCommentBytes) != UNZ_OK) {
        info = EntryInfo{};
        return false;
    }
    if (raw.size_filename <= kShortNameBytes) {
        info.name.assign(shortName, raw.size_filename);
    } else {
        info.name.assign(raw.size_filename, '\0');
        unz_file_info again;
        if (unzGetCurrentFileInfo(archive, &again, &info.name[0], static_cast<uLong>(info.name.size()), nullptr,
                                  0, nullptr, 0) != UNZ_OK) {
            info = EntryInfo{};
            return false;
        }
    }
    const unsigned char *extra = shortExtra;
    size_t extraLength = raw.size_file_extra;
    std::vector<unsigned char> longExtra;
    if (extraLength > kShortExtraBytes) {
        longExtra.resize(extraLength);
        unz_file_info again;
        if (unzGetCurrentFileInfo(archive, &again, nullptr, 0, longExtra.data(),
                                  static_cast<uLong>(longExtra.size()), nullptr, 0) == UNZ_OK)
            extra = longExtra.data();
        else
            extraLength = 0;
    }

    info.comment[kEntryCommentBytes] = '\0';
    info.versionMadeBy = raw.version;
    info.versionNeeded = raw.version_needed;
    info.flag = raw.flag;
    info.compressionMethod = raw.compression_method;
    info.dosDateTime = raw.dosDate;
    info.crc = raw.crc;
    info.compressedSize = raw.compressed_size;
    info.uncompressedSize = raw.uncompressed_size;
    info.internalAttributes = raw.internal_fa;
    info.externalAttributes = raw.external_fa;

    NameDecoding::Decoded decoded = NameDecoding::DecodeEntryName(info.name.data(), info.name.size(), raw.flag, extra, extraLength);
    info.wideName = std::move(decoded.name);
    info.nameSource = decoded.source;
    info.nameRefusal = decoded.refusal;

    bool endsInSeparator = !info.wideName.empty() && info.wideName.back() == L'\\';
    info.kind = HeaderRules::KindOf(endsInSeparator, raw.version, raw.external_fa, raw.compressed_size,
                                    raw.uncompressed_size);
    info.isDirectory = info.kind == HeaderRules::Kind::Folder;
    if (info.isDirectory && !endsInSeparator && !info.wideName.empty()) info.wideName += L'\\';
    info.hasExactTime = ExtraFields::FindLastWriteTime(extra, extraLength, info.lastWriteTime);
    info.directoryOffset = unzGetOffset(archive);
    return true;
}

std::wstring EntryNameAt(unzFile archive, unsigned long directoryOffset) {
    // Taken before the move and set again whether or not the read succeeds, because unzSetOffset
    // changes the current entry.
    unsigned long current = unzGetOffset(archive);
    EntryInfo earlier;
    bool read = unzSetOffset(archive, directoryOffset) == UNZ_OK && ReadEntryInfo(archive, earlier);
    unzSetOffset(archive, current);
    return read ? earlier.wideName : std::wstring(L"?");
}
