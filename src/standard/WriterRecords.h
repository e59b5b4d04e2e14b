// The standard writer's records: every file it leaves out, and why, at level
// 50 on the shared route under the tag "ZipHandler". A host's own skip or stop
// answers get none.
#pragma once

#include <windows.h>

#include <string>

#include "pack/WriterPaths.h"

namespace WriterRecords {

enum class LeftOut {
    PathTooLong,       // the full path is longer than the system's 32,767 units
    ComponentTooLong,  // a component of the full path is longer than 255 units
    NameTooLong,       // the UTF-8 entry name is longer than the 65,535 bytes an entry holds
    NameNotUtf8,     // the name could not be converted to UTF-8
    SourceTooLarge,  // 4,294,967,295 bytes or more: the container's sizes are 32-bit
    ArchiveFull,     // the archive already lists 65,535 entries
};

const wchar_t *Describe(LeftOut why);
const wchar_t *Describe(WriterPaths::NameRule rule);

// "Skipped file '%s': %s"; returns false, for the caller to return.
bool Skipped(const std::wstring &path, LeftOut why);
bool Skipped(const std::wstring &path, WriterPaths::NameRule rule);
// A file whose entry name the extractors would refuse (WriterPaths::WhyNotRestorable).
bool Skipped(const std::wstring &path, const std::wstring &reason);
// "Skipped folder '%s': %s", for a folder left out with all it holds.
bool FolderSkipped(const std::wstring &path, LeftOut why);
bool FolderSkipped(const std::wstring &path, WriterPaths::NameRule rule);
bool FolderSkipped(const std::wstring &path, const std::wstring &reason);
// A link to a folder the walk is already in, not followed: level 40, as the
// item is left out but nothing failed.
void LinkNotFollowed(const std::wstring &path);
// A link to a folder the walk already packed under `earlier`: level 40 too.
void FolderPackedBefore(const std::wstring &path, const std::wstring &earlier);
// The archive is full: one record naming the first file that did not fit.
bool ArchiveFull(const std::wstring &path);

// Failures with the system's error text, taken from `error`.
void CannotRead(const std::wstring &path, DWORD error);
void CannotStore(const std::wstring &path, DWORD error);
// A folder whose contents cannot be listed: everything in it is left out.
void CannotList(const std::wstring &folder, DWORD error);

}  // namespace WriterRecords
