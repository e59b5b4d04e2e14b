// The extractors' view of one entry, read by the library's own function
// (entries/EntryHeader.h: the name decoded, the kind, the exact time), and the
// decisions they make before anything is created for it: the name rules, the
// method and encryption rules, and the collisions with the call's earlier
// entries.
#pragma once

#include <string>

#include "unzip.h"
#include "destination/EntryCollisions.h"
#include "entries/EntryHeader.h"
#include "entries/EntryHeaderRules.h"
#include "extract/EntryOverlap.h"

namespace fuzz {

struct Entry {
    EntryInfo info;
};

// Names the broken promise on standard error and aborts, so that the fuzzer
// keeps the input.
[[noreturn]] void Fail(const char *what);

// ASCII letters folded: the system's own mapping is not at hand natively.
std::wstring FoldAscii(const std::wstring &name);

// False when the container can't read the current entry's information; aborts
// when what it read breaks the decoding's promises (a name with slashes, a
// decoded name that does not survive the way back through UTF-8, a folder
// whose name does not end in a backslash).
bool ReadCurrentEntry(unzFile archive, Entry &entry);

// The decision the extractors make from the name alone, for a destination of
// `destinationLength` characters: true when the entry would be written.
bool NameWouldBeWritten(const Entry &entry, size_t destinationLength);

// The walk over one call's entries after the name rules: an entry whose data
// the format does not read, or that meets what an earlier entry wrote, ends
// the walk; an accepted one is recorded as written.
class CallWalk {
public:
    explicit CallWalk(HeaderRules::Methods methods);
    bool accept(const Entry &entry);

private:
    HeaderRules::Methods methods_;
    EntryCollisions collisions_;
};

// Aborts when an accepted name could still climb out of its destination once
// the system has normalised it (trailing dots and blanks dropped, "." and ".."
// resolved, empty components collapsed).
void CheckAcceptedNameStaysInside(const std::wstring &name);

// The extractors' overlap check over the input: false when the archive is
// refused for overlapping entries. Aborts when the container opened an archive
// (other than one without entries) whose central directory the check could
// not find.
bool LayoutAllowsExtraction(const uint8_t *data, size_t size, EntryOverlap::ArchiveSpans &spans);

// After the current entry was opened in the container: aborts unless the data
// the container is about to read lies within one of the spans the check saw.
void CheckEntryWithinSpans(unzFile archive, const Entry &entry, const EntryOverlap::ArchiveSpans &spans);

}  // namespace fuzz
