// The KX extractor's own reading of a file entry for the listing: the size
// text of its local extra field gives the file's size, and an entry without
// one, or whose local header cannot be opened, is refused, as extraction
// refuses it. Container calls only, no system calls.
#pragma once

#include "extract/EntryListing.h"

namespace KX {

void ListFileEntry(unzFile archive, EntryListing::Listed &entry);

}  // namespace KX
