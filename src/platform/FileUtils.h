// Small file-system operations shared by the writers and the extractors.
#pragma once

#include <windows.h>

#include <string>

#include "zip.h"

// The system's own limits on a path: 32,767 UTF-16 units in all (reached
// through the "\\?\" form) and 255 units a component. Nothing shorter limits
// a path inside the library.
const size_t kLongestPathUnits = 32767;
const size_t kLongestComponentUnits = 255;

enum class PathLength {
    Fits,
    ComponentTooLong,  // a component is longer than 255 units
    PathTooLong,       // the whole path is longer than 32,767 units
};

// Judges `path` (either separator; a "\\?\" prefix counts as no component).
PathLength JudgePathLength(const std::wstring &path);

// "a component of its path is longer than 255 characters" and the like.
const wchar_t *DescribePathLength(PathLength length);

// A path in the form the system's file calls take at any length: as it is
// when it is shorter than 248 units (what CreateDirectoryW takes without a
// prefix) or already in the "\\?\" or "\\.\" form; otherwise made full and
// given the prefix ("\\?\C:\..." or "\\?\UNC\server\share\..."). Only the
// system sees that form; paths in records and reports stay as they were built.
class SystemPath {
public:
    explicit SystemPath(const wchar_t *path);
    explicit SystemPath(const std::wstring &path) : SystemPath(path.c_str()) {}
    SystemPath(const SystemPath &) = delete;
    SystemPath &operator=(const SystemPath &) = delete;
    const wchar_t *get() const { return long_.empty() ? path_ : long_.c_str(); }

private:
    const wchar_t *path_;
    std::wstring long_;
};

// The prefixed form of a path that needs it, the path itself otherwise.
std::wstring LongFormOf(const std::wstring &path);

// Under Wine, the limits of the Unix file system beneath it, which are
// narrower than the system's own: 255 bytes of UTF-8 a component (NAME_MAX)
// and 4,095 a whole path (PATH_MAX less its terminator; Wine passes whole
// paths to the Unix calls). A longer name would be cut there, or fail with no
// reason of its own. Both zero where the system has no such limits.
struct UnixNameLimits {
    size_t componentBytes = 0;
    size_t pathBytes = 0;
};
const UnixNameLimits &UnixLimitsHere();

// Under Wine, the length in bytes of the Unix path of the existing `path`
// (remembered for the last path asked on this thread); 0 elsewhere or when
// it cannot be named.
size_t UnixPathBytes(const std::wstring &path);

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

// GetFullPathNameW at any length; false when it fails.
bool FullPathOf(const wchar_t *path, std::wstring &full);

namespace FileUtils {

// Joins `second` to `first` with PathAppendW; `first` takes what the system
// left. Where the two make a path of MAX_PATH units or more (past what
// PathAppendW takes) they are joined with one backslash between them.
bool AppendPath(std::wstring &first, const std::wstring &second);

// Deletes a file; a path that does not exist counts as deleted. Logs a failure.
bool RemoveFile(const wchar_t *path);

}  // namespace FileUtils
