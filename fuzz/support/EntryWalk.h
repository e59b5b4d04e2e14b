// The extractors' view of one entry, as the library reads it: the name cut to
// its 260-byte buffer with slashes turned into backslashes, the directory flag,
// the UTF-16 name, and whether the name rules let it be written anywhere.
#pragma once

#include <string>

#include "unzip.h"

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

}  // namespace fuzz
