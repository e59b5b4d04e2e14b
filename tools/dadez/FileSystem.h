// The few file-system questions the host asks before and after a call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace FileSystem {

// The full path, as GetFullPathNameW makes it (slashes become backslashes).
std::wstring FullPath(const std::wstring &path);

bool IsFolder(const std::wstring &path);
bool IsFile(const std::wstring &path);
bool Exists(const std::wstring &path);
bool IsEmptyFolder(const std::wstring &path);
uint64_t FileSize(const std::wstring &path);  // 0 when it cannot be read
// The first `count` bytes of a file; false when it is shorter or cannot be read.
bool ReadFileStart(const std::wstring &path, unsigned char *bytes, size_t count);

struct FolderTotals {
    uint32_t files = 0;
    uint64_t bytes = 0;
    std::vector<std::wstring> names;     // the files, relative to the folder
    std::vector<uint64_t> sizes;         // their sizes as listed, in the same order
    std::vector<std::wstring> unlisted;  // folders found that could not be listed, relative
    // Folders whose own path is longer than the system's paths can be (32,767
    // characters): nothing in them can be packed, and they are not walked.
    std::vector<std::wstring> beyondReach;
    // What the standard format leaves out by its own rules, when dot names
    // are left out: names beginning with a dot (not walked below), and
    // folders that hold nothing, which get no entry.
    uint32_t dotNames = 0;
    uint32_t emptyFolders = 0;
    bool complete = true;  // false when a stop ended the walk early
};

// What a walk running beside other work shows of itself as it goes.
class ScanWatch {
public:
    virtual ~ScanWatch() = default;
    // After each folder listed: the files and bytes found so far.
    virtual void found(uint32_t files, uint64_t bytes) = 0;
    // Asked before each folder: true ends the walk where it is.
    virtual bool stopped() = 0;
};

// The most entries an archive holds: a walk that finds more files stops there.
const uint32_t kMostEntries = 65535;

// The longest path the library packs from: the system's own limit.
const size_t kLongestLibraryPath = 32767;

// What a packing call will meet: files below `folder` that --skip leaves in,
// at any depth (the walk uses the long form of paths, so it sees every file
// the library could be given, and names the folders past the system's limit).
// `leaveOutDotNames`: the standard writer passes over every name beginning
// with a dot, and all that such a folder holds.
FolderTotals ScanFolder(const std::wstring &folder, bool leaveOutDotNames,
                        const std::vector<std::wstring> &skipPatterns, ScanWatch *watch = nullptr);

// `path` in the form that reaches past MAX_PATH: "\\?\C:\..." or "\\?\UNC\...".
std::wstring LongForm(const std::wstring &fullPath);

// Whether two existing paths name the same file or folder (volume and file
// index), whatever links or prefixes spell them.
bool SameObject(const std::wstring &a, const std::wstring &b);

// Whether `path` (which need not exist) lies in `folder` or is it: some
// existing folder on its way up is `folder` itself, by identity, so that a
// link or a "\\?\" spelling of either path does not hide it.
bool LiesInside(const std::wstring &folder, const std::wstring &path);

// Closes every handle of this process to an existing file, whatever its
// access (found by identity), so that the file can be deleted while the call
// that holds it open is abandoned. Only for the moment the process ends at
// once: the owner of such a handle is never told.
void CloseHandlesTo(const std::wstring &path);

// Removes a folder and all it holds (read-only files too); true when it is gone.
bool RemoveTree(const std::wstring &path);

// A new empty folder in the system's temporary folder, named after `prefix`.
bool CreateTemporaryFolder(const std::wstring &prefix, std::wstring &path);

}  // namespace FileSystem
