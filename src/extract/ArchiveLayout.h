// The overlap check of extract/EntryOverlap.h over an archive file, read through
// a handle of its own while the container holds the archive open.
#pragma once

#include <string>
#include <vector>

#include "container/ArchiveChecks.h"
#include "extract/EntryOverlap.h"

// Layout::Unreadable also when the file cannot be read here: the container's
// own reading decides then.
// With `places`, also where every entry's data lies (EntryOverlap::EntryPlace).
EntryOverlap::Layout CheckArchiveLayout(const std::wstring &archivePath,
                                        std::vector<EntryOverlap::EntryPlace> *places = nullptr);

// The check with its record: false, with one failure record through `Route`,
// when the archive's entries overlap or its central directory is encrypted.
template <class Route>
bool ArchiveLayoutIsSound(const std::wstring &archivePath, std::vector<EntryOverlap::EntryPlace> *places = nullptr) {
    EntryOverlap::Layout layout = CheckArchiveLayout(archivePath, places);
    if (layout == EntryOverlap::Layout::EncryptedDirectory) {
        Route::Fail(L"Refused archive '%s': %s", archivePath.c_str(), ArchiveChecks::DescribeEncryptedDirectory());
        return false;
    }
    if (layout != EntryOverlap::Layout::Overlapping) return true;
    Route::Fail(L"Refused archive '%s': entries overlap one another or the central directory",
                archivePath.c_str());
    return false;
}
