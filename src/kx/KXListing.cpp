#include "kx/KXListing.h"

#include <vector>

#include "container/ArchiveChecks.h"
#include "kx/KXFormat.h"

namespace KX {

void ListFileEntry(unzFile archive, EntryListing::Listed &entry) {
    // Raw, so that nothing is decoded: only the local header is read.
    int opened = unzOpenCurrentFile2(archive, nullptr, nullptr, 1);
    if (opened != UNZ_OK) {
        entry.refusal = ArchiveChecks::DescribeUnopenedEntry(opened == UNZ_ERRNO);
        return;
    }
    int length = unzGetLocalExtrafield(archive, nullptr, 0);
    std::vector<char> field(length > 0 ? static_cast<size_t>(length) : 0);
    if (length <= 0 || unzGetLocalExtrafield(archive, field.data(), static_cast<unsigned>(length)) != length)
        entry.refusal = L"its local extra field carries no size text";
    else
        entry.size = ParseSizeText(field.data(), field.size());
    unzCloseCurrentFile(archive);
}

}  // namespace KX
