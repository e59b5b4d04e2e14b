// The overlap check of util/EntryOverlap.h over an archive file, read through
// a handle of its own while the container holds the archive open.
#pragma once

#include <string>

#include "util/EntryOverlap.h"

// Layout::Unreadable also when the file cannot be read here: the container's
// own reading decides then.
EntryOverlap::Layout CheckArchiveLayout(const std::wstring &archivePath);

// The check with its record: false, with one failure record through `Route`,
// when the archive's entries overlap.
template <class Route> bool ArchiveLayoutIsSound(const std::wstring &archivePath) {
    if (CheckArchiveLayout(archivePath) != EntryOverlap::Layout::Overlapping) return true;
    Route::Fail(L"Refused archive '%s': entries overlap one another or the central directory",
                archivePath.c_str());
    return false;
}
