// The extractors' view of one entry, as the library reads it: the name cut to
// its 260-byte buffer with slashes turned into backslashes, the directory flag,
// the UTF-16 name, and whether the name rules let it be written anywhere.
#pragma once

#include <string>

#include "unzip.h"
#include "util/EntryOverlap.h"

namespace fuzz {

const size_t kNameBytes = 260;

struct Entry {
    unz_file_info raw;
    std::string name;  // UTF-8, at most kNameBytes bytes, backslash-separated
    std::wstring wideName;
    bool isDirectory;
    bool nameTooLong;
};

// False when the container can't read the current entry's information.
bool ReadCurrentEntry(unzFile archive, Entry &entry);

// UTF-8 to code points as the system converts without strict checking:
// every malformed sequence becomes U+FFFD.
std::wstring WidenLeniently(const std::string &utf8);

// The decision the extractors make from the name alone, for a destination of
// `destinationLength` characters: true when the entry would be written.
bool NameWouldBeWritten(const Entry &entry, size_t destinationLength);

// Aborts when an accepted name could still climb out of its destination once
// the system has normalised it (trailing dots and blanks dropped, "." and ".."
// resolved, empty components collapsed).
void CheckAcceptedNameStaysInside(const std::wstring &name);

// The extractors' overlap check over the input: false when the archive is
// refused for overlapping entries. Aborts when the container opened an archive
// whose central directory the check could not find.
bool LayoutAllowsExtraction(const uint8_t *data, size_t size, EntryOverlap::ArchiveSpans &spans);

// After the current entry was opened in the container: aborts unless the data
// the container is about to read lies within one of the spans the check saw.
void CheckEntryWithinSpans(unzFile archive, const Entry &entry, const EntryOverlap::ArchiveSpans &spans);

}  // namespace fuzz
