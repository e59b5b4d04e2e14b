// Small file-system operations shared by the writers and the extractors.
#pragma once

#include <windows.h>

#include <string>

#include "zip.h"

// Paths live in buffers of MAX_PATH units, terminator included.
const size_t kPathUnits = MAX_PATH;

inline bool FitsPathBuffer(const std::wstring &path) { return path.size() < kPathUnits; }

// Fills a zeroed record with the last-write time (local) and attribute word of
// `path`; fields that cannot be read keep their zeros, attributes 0xFFFFFFFF.
void GetEntryFileInfo(const wchar_t *path, zip_fileinfo &info);

// Fills a zeroed record from an attribute word and a last-write time (UTC),
// as GetEntryFileInfo does from what it reads: INVALID_FILE_ATTRIBUTES leaves
// the time at zero.
void SetEntryFileInfo(DWORD attributes, const FILETIME &lastWrite, zip_fileinfo &info);

// Calendar fields of a local time into the record's broken-down date.
void SetEntryTime(const SYSTEMTIME &local, zip_fileinfo &info);

// Creates a folder with all its missing parents. True when it exists as a folder
// afterwards, and for a missing path without any backslash.
bool CreateFolderPath(const wchar_t *path);

// GetFullPathNameW into a MAX_PATH buffer; false when it fails or does not fit.
bool FullPathOf(const wchar_t *path, std::wstring &full);

namespace FileUtils {

// Joins `second` to `first` with PathAppendW; `first` takes what the system left.
bool AppendPath(std::wstring &first, const std::wstring &second);

// Deletes a file; a path that does not exist counts as deleted. Logs a failure.
bool RemoveFile(const wchar_t *path);

}  // namespace FileUtils
