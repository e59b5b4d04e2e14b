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
    else if (IsSizeText(field.data(), field.size())) {
        // Another field (a stored entry of another tool's archive) leaves
        // the central directory's size standing.
        entry.size = ParseSizeText(field.data(), field.size());
        entry.sizeText = true;
    }
    unzCloseCurrentFile(archive);
}

bool IsSizeText(const char *field, size_t length) {
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < length && field[digits] != 0) {
        char c = field[digits];
        if (c < '0' || c > '9') return false;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != value) return false;  // beyond 64 bits
        value = next;
        ++digits;
    }
    return digits > 0 && (digits == 1 || field[0] != '0');
}

}  // namespace KX
