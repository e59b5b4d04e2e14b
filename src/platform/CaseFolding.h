// Names as the file system compares them, shared by the extractors (which
// refuse an entry that would land on a file an earlier one wrote) and the
// writers (which never pack two names that the extractors would take for one).
#pragma once

#include <string>

// A name as the file system compares it: each unit upper-cased by the
// system's own upcase table (the one its case-insensitive name lookups use),
// which keeps the name's length.
std::wstring FoldLikeTheFileSystem(const std::wstring &name);
