// What an archive's central directory holds, entry by entry in its order, as
// the extractors read it: each entry's information (its name decoded, its
// kind, its exact time), its sizes in full (a ZIP64 entry's too) and whether
// the extractors would refuse it and why, by every rule that does not depend
// on the destination (the name's decoding and rules, the method and
// encryption its format reads, the format's own rules, what earlier entries
// of the same walk wrote). Container calls only, no system calls: the
// fuzzers reach it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "destination/EntryCollisions.h"
#include "entries/EntryHeader.h"
#include "entries/EntryHeaderRules.h"
#include "unzip.h"

namespace EntryListing {

struct Listed {
    EntryInfo info;
    uint64_t size = 0;        // what the file unpacks to (the format's rule); 0 for a folder
    uint64_t packedSize = 0;  // its data's bytes in the archive
    std::wstring refusal;     // empty, or why the extractors would refuse the entry
    bool sizeText = false;    // the format's rule found a well-formed size text (KX)
};

// A format's own reading of a file entry that passed the shared rules: its
// size as the format's extractor takes it, or a refusal. Null: the size the
// central directory gives.
typedef void (*FileRule)(unzFile archive, Listed &entry);

struct Rules {
    HeaderRules::Methods methods;
    EntryCollisions::Fold fold;  // as the extractors compare names
    FileRule fileRule;
};

enum class Outcome {
    Listed,       // every entry the end record counts (none for an empty archive)
    Stopped,      // the visitor said so
    NoCount,      // the end record's count cannot be read
    NoFirst,      // the central directory's first header is damaged or missing
    Incomplete,   // the walk ended before the end record's count (see `listed`)
};

// The walk's state after it ended.
struct Walked {
    Outcome outcome = Outcome::Listed;
    unsigned long listed = 0;   // entries handed to the visitor
    unsigned long counted = 0;  // entries the end record counts
    int nextResult = UNZ_OK;    // Incomplete: the container's answer for the next header
};

// Reads the current entry as the listing shows it, with `collisions` holding
// what the walk's earlier entries wrote (updated for this one when it is not
// refused). False when the container cannot read the entry's information:
// the walk ends there, as a damaged directory.
bool ReadListed(unzFile archive, const Rules &rules, EntryCollisions &collisions, Listed &entry);

// Walks the whole central directory: `visit(const Listed &)` returns false to stop.
template <class Visit>
Walked ListEntries(unzFile archive, const Rules &rules, Visit visit) {
    Walked walked;
    unz_global_info global;
    if (!archive || unzGetGlobalInfo(archive, &global) != UNZ_OK) {
        walked.outcome = Outcome::NoCount;
        return walked;
    }
    walked.counted = global.number_entry;
    if (global.number_entry == 0) return walked;
    if (unzGoToFirstFile(archive) != UNZ_OK) {
        walked.outcome = Outcome::NoFirst;
        return walked;
    }
    EntryCollisions collisions(rules.fold);
    for (;;) {
        Listed entry;
        if (!ReadListed(archive, rules, collisions, entry)) break;
        ++walked.listed;
        if (!visit(static_cast<const Listed &>(entry))) {
            walked.outcome = Outcome::Stopped;
            return walked;
        }
        walked.nextResult = unzGoToNextFile(archive);
        if (walked.nextResult != UNZ_OK) break;
    }
    if (walked.listed < walked.counted) walked.outcome = Outcome::Incomplete;
    return walked;
}

// Whether a file whose tail is given ends in a whole end record of an archive
// without entries (no entries, an empty central directory, one disk): an
// archive the container opens with no entries but whose end record is cut
// short, or that counts entries it cannot find, is damaged, not empty.
bool EndsInEmptyRecord(const unsigned char *tail, size_t tailLength, uint64_t tailOffset);

}  // namespace EntryListing
