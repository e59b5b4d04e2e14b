// The KX extractor's own reading of a file entry for the listing: a
// well-formed size text in its local extra field gives the file's size, and
// an entry without a local extra field, or whose local header cannot be
// opened, is refused, as extraction refuses it. Container calls only, no
// system calls.
#pragma once

#include "extract/EntryListing.h"

namespace KX {

void ListFileEntry(unzFile archive, EntryListing::Listed &entry);

// Whether a local extra field is a well-formed size text, as KX writers write
// it: decimal digits without leading zeros (fitting 64 bits), then a NUL byte
// or the field's end. The extractor reads any field more leniently
// (ParseSizeText); this tells KX entries from other stored ones.
bool IsSizeText(const char *field, size_t length);

}  // namespace KX
