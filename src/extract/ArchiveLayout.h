// The overlap check of extract/EntryOverlap.h over an archive file, read through
// a handle of its own while the container holds the archive open.
#pragma once

#include <string>
#include <vector>

#include "extract/EntryOverlap.h"

// Layout::Unreadable also when the file cannot be read here: the container's
// own reading decides then.
// With `places`, also where every entry's data lies (EntryOverlap::EntryPlace).
EntryOverlap::Layout CheckArchiveLayout(const std::wstring &archivePath,
                                        std::vector<EntryOverlap::EntryPlace> *places = nullptr);

// The check with its record: false, with one failure record through `Route`,
// when the archive's entries overlap.
template <class Route>
bool ArchiveLayoutIsSound(const std::wstring &archivePath, std::vector<EntryOverlap::EntryPlace> *places = nullptr) {
    if (CheckArchiveLayout(archivePath, places) != EntryOverlap::Layout::Overlapping) return true;
    Route::Fail(L"Refused archive '%s': entries overlap one another or the central directory",
                archivePath.c_str());
    return false;
}
