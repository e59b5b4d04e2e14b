#include "extract/EntryListing.h"

#include "container/ArchiveChecks.h"
#include "entries/EntryNameRules.h"

namespace EntryListing {

namespace {

// The shared rules in the extractors' order: the name's decoding, its length,
// the name rules, the method and encryption of a file's data, what earlier
// entries wrote.
std::wstring SharedRefusal(unzFile archive, const Rules &rules, EntryCollisions &collisions,
                           const EntryInfo &info) {
    if (info.nameRefusal != NameDecoding::Refusal::None) return NameDecoding::DescribeRefusal(info.nameRefusal);
    NameVerdict verdict = JudgeEntryName(info.wideName);
    if (verdict != NameVerdict::Acceptable) return DescribeNameVerdict(verdict);
    // A folder entry for the destination itself has nothing to make.
    if (info.isDirectory && NamesTheDestination(info.wideName)) return std::wstring();
    if (NamesOnlyTheDestination(info.wideName)) return L"the output path would lie outside the destination";
    if (!info.isDirectory) {
        HeaderRules::DataRefusal data = HeaderRules::JudgeData(info.compressionMethod, info.flag, rules.methods);
        if (data != HeaderRules::DataRefusal::None)
            return HeaderRules::DescribeDataRefusal(data, info.compressionMethod, rules.methods);
    }
    uint32_t earlier = 0;
    std::wstring where;
    EntryCollisions::Clash clash = collisions.check(info.wideName, info.isDirectory, earlier, where);
    if (clash == EntryCollisions::Clash::None) return std::wstring();
    return DescribeClash(clash, EntryNameAt(archive, earlier), where);
}

}  // namespace

bool ReadListed(unzFile archive, const Rules &rules, EntryCollisions &collisions, Listed &entry) {
    if (!ReadEntryInfo(archive, entry.info)) return false;
    // The sizes in full: the container's 32-bit view holds the low bits of a
    // ZIP64 entry's sizes, its 64-bit view the sizes themselves. That view
    // reads the header again, so it is taken only for an entry made by or
    // needing version 4.5 or later, as every writer marks a ZIP64 entry.
    entry.size = entry.info.uncompressedSize;
    entry.packedSize = entry.info.compressedSize;
    const unsigned long kZip64Version = 45;
    unz_file_info64 wide;
    if (((entry.info.versionNeeded & 0xFF) >= kZip64Version || (entry.info.versionMadeBy & 0xFF) >= kZip64Version) &&
        unzGetCurrentFileInfo64(archive, &wide, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
        entry.size = wide.uncompressed_size;
        entry.packedSize = wide.compressed_size;
    }
    std::wstring refusal = SharedRefusal(archive, rules, collisions, entry.info);
    if (entry.info.isDirectory) entry.size = 0;
    // The format's reading of a file whose data it reads, even when a shared
    // rule refuses the entry: its size is the file's all the same.
    bool dataReadable = HeaderRules::JudgeData(entry.info.compressionMethod, entry.info.flag, rules.methods) ==
                        HeaderRules::DataRefusal::None;
    if (!entry.info.isDirectory && dataReadable && rules.fileRule) rules.fileRule(archive, entry);
    if (!refusal.empty()) entry.refusal = refusal;  // the shared rules come first, as in extraction
    if (!entry.refusal.empty()) return true;
    collisions.foldersMade(entry.info.wideName, entry.info.isDirectory, entry.info.directoryOffset);
    if (!entry.info.isDirectory) collisions.fileMade(entry.info.wideName, entry.info.directoryOffset);
    return true;
}

bool EndsInEmptyRecord(const unsigned char *tail, size_t tailLength, uint64_t tailOffset) {
    ArchiveChecks::EndRecord end;
    if (!ArchiveChecks::FindEndRecord(tail, tailLength, tailOffset, end)) return false;
    return end.disk == 0 && end.centralDirectoryDisk == 0 && end.entriesOnDisk == 0 && end.entries == 0 &&
           end.centralDirectorySize == 0;
}

}  // namespace EntryListing
