/*
 * Reads the last bytes of an archive, at most kTailBytes of them, and has EntryListing judge
 * whether they end in the end record of an archive without entries.
 */
#include "extract/ArchiveListing.h"

#include <windows.h>

#include <vector>

#include "container/ArchiveChecks.h"
#include "platform/Handles.h"

bool ArchiveEndsEmpty(const std::wstring &archivePath) {
    Handles::File file(CreateFileW(archivePath.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file.valid() || !GetFileSizeEx(file.get(), &size)) return false;
    unsigned long long bytes = static_cast<unsigned long long>(size.QuadPart);
    // A shorter file is read whole; the tail then starts at offset 0 and the subtraction below
    // cannot wrap.
    size_t tailLength = bytes < ArchiveChecks::kTailBytes ? static_cast<size_t>(bytes) : ArchiveChecks::kTailBytes;
    LARGE_INTEGER start;
    start.QuadPart = static_cast<LONGLONG>(bytes - tailLength);
    std::vector<unsigned char> tail(tailLength);
    DWORD got = 0;
    if (tailLength == 0 || !SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
        !ReadFile(file.get(), tail.data(), static_cast<DWORD>(tailLength), &got, nullptr) || got != tailLength)
        return false;
    // The last argument is the file offset of the tail's first byte.
    return EntryListing::EndsInEmptyRecord(tail.data(), tailLength, bytes - tailLength);
}
