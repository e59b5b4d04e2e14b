// The library's listing (extract/EntryListing.h, the view dadezListArchive
// and dadez.exe show) over the fuzzer's input, held against the extractors'
// own walk, with the rules of both formats: the listing must reach the end
// of the central directory exactly when the extractors do, list the same
// entries in the same order with the same names and kinds, and refuse the
// first entry the extractors' rules refuse (the name rules, the method and
// encryption, what earlier entries wrote), no earlier and no later. An
// archive that opens with no entries is listed as empty only when its end
// record is whole. A refusal always has a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EntryWalk.h"
#include "MemoryArchive.h"
#include "container/ArchiveChecks.h"
#include "entries/EntryNameRules.h"
#include "extract/EntryListing.h"
#include "kx/KXListing.h"

namespace {

void Check(bool condition, const char *what) {
    if (!condition) fuzz::Fail(what);
}

// The extractors' walk: every entry's information, and whether the walk
// reached as many entries as the end record counts.
bool WalkAsTheExtractors(unzFile archive, std::vector<fuzz::Entry> &entries, unsigned long &counted) {
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK) return false;
    counted = global.number_entry;
    if (global.number_entry == 0) return true;
    if (unzGoToFirstFile(archive) != UNZ_OK) return false;
    for (;;) {
        fuzz::Entry entry;
        if (!fuzz::ReadCurrentEntry(archive, entry)) break;
        entries.push_back(entry);
        if (unzGoToNextFile(archive) != UNZ_OK) break;
    }
    return ArchiveChecks::WalkIsComplete(entries.size(), global.number_entry);
}

void CheckFormat(const uint8_t *data, size_t size, HeaderRules::Methods methods, EntryListing::FileRule rule) {
    fuzz::MemoryFile walkFile = {data, size, 0, false};
    unzFile walkArchive = fuzz::OpenMemoryArchive(walkFile);
    std::vector<fuzz::Entry> walked;
    unsigned long counted = 0;
    bool whole = walkArchive && WalkAsTheExtractors(walkArchive, walked, counted);
    if (walkArchive) unzClose(walkArchive);

    fuzz::MemoryFile listFile = {data, size, 0, false};
    unzFile listArchive = fuzz::OpenMemoryArchive(listFile);
    Check((listArchive != nullptr) == (walkArchive != nullptr), "the listing and the extractors open differently");
    if (!listArchive) return;
    EntryListing::Rules rules = {methods, fuzz::FoldAscii, rule};
    std::vector<EntryListing::Listed> listed;
    EntryListing::Walked result = EntryListing::ListEntries(listArchive, rules, [&](const EntryListing::Listed &e) {
        listed.push_back(e);
        return true;
    });
    unzClose(listArchive);

    // The KX rule reads each file entry's local header; where such a read
    // fails (a local header the container cannot reach or read), the
    // container's error stays with the archive, and the walk after that entry
    // may end early with a read error. The extractors end at that entry all
    // the same: their view of what follows is not the listing's to match.
    if (rule && result.outcome == EntryListing::Outcome::Incomplete && result.nextResult == UNZ_ERRNO) return;
    Check((result.outcome == EntryListing::Outcome::Listed) == whole,
          "the listing and the extractors disagree on the archive");
    Check(result.outcome != EntryListing::Outcome::Stopped, "a listing stopped by itself");
    if (!whole) return;
    Check(result.counted == counted, "the listing counts another number of entries");
    if (counted == 0) {
        // Empty when the end record is whole: what the listing then calls an
        // empty archive, and a refused one otherwise.
        size_t tail = size < ArchiveChecks::kTailBytes ? size : ArchiveChecks::kTailBytes;
        bool empty = EntryListing::EndsInEmptyRecord(data + size - tail, tail, size - tail);
        ArchiveChecks::EndRecord end;
        if (empty) Check(ArchiveChecks::FindEndRecord(data + size - tail, tail, size - tail, end) && end.entries == 0,
                         "an empty archive without a whole end record of no entries");
    }
    Check(listed.size() == walked.size(), "the listing lists another number of entries");
    fuzz::CallWalk call(methods);
    bool refusedYet = false;
    for (size_t i = 0; i < walked.size(); ++i) {
        const EntryListing::Listed &entry = listed[i];
        Check(entry.info.wideName == walked[i].info.wideName, "the listing lists another name");
        Check(entry.info.isDirectory == walked[i].info.isDirectory, "the listing lists another kind");
        if (entry.info.isDirectory) Check(entry.size == 0, "a folder with a size");
        if (refusedYet) continue;
        // The extractors' decision from the name alone, for a destination
        // short enough that only a name of 259 units or more makes the output
        // path too long: the path's length depends on the destination, which
        // the listing does not judge, so the comparison ends there.
        const EntryInfo &info = walked[i].info;
        // A folder entry for the destination itself: nothing to make, nothing refused.
        if (info.isDirectory && info.nameRefusal == NameDecoding::Refusal::None && NamesTheDestination(info.wideName)) {
            Check(entry.refusal.empty(), "the listing refuses a folder entry for the destination itself");
            continue;
        }
        bool byName = fuzz::NameWouldBeWritten(walked[i], 0);
        if (!byName && info.nameRefusal == NameDecoding::Refusal::None &&
            info.wideName.size() >= 258 && JudgeEntryName(info.wideName) == NameVerdict::Acceptable)
            return;
        bool accepted = byName && call.accept(walked[i]);
        bool listedRefused = !entry.refusal.empty();
        // The format's own rule (a KX entry without a local extra field) may
        // refuse what the shared rules accept; never the other way round.
        if (accepted && listedRefused && rule) {
            refusedYet = true;
            continue;
        }
        Check(accepted == !listedRefused, "the listing refuses otherwise than the extractors");
        if (!accepted) refusedYet = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckFormat(data, size, HeaderRules::Methods::StoredOrDeflated, nullptr);
    CheckFormat(data, size, HeaderRules::Methods::StoredOnly, KX::ListFileEntry);
    return 0;
}
