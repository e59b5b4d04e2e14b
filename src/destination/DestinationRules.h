// The decisions behind the destination guard (destination/DestinationGuard.h) over
// plain values: whether a final path lies in the destination, how an output
// path splits into components below it, and what to do with a folder or a file
// that already exists on an entry's path. No system calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DestinationRules {

// A final path as the system reports it, without its long-path prefix:
// "\\?\C:\x" is "C:\x" and "\\?\UNC\server\share" is "\\server\share".
std::wstring WithoutLongPrefix(const std::wstring &path);

// Where the system names a handle's final path only within its volume (Wine's
// GetFinalPathNameByHandleW names no path of MAX_PATH units or more): the
// destination's volume, by its serial number, and what its final path has
// before its path within that volume ("C:" for "C:\data"). A path named within
// the same volume becomes a final path by that prefix; on another volume it has none.
struct VolumeNaming {
    bool known = false;
    unsigned long serial = 0;
    std::wstring prefix;
};

// The naming of the destination whose final path is `finalRoot` and whose path
// within its volume is `inVolume`; not known when the one does not end with the other.
VolumeNaming NamingOf(const std::wstring &finalRoot, const std::wstring &inVolume, unsigned long serial);

// The final path of what lies at `inVolume` on the volume `serial`: false
// when the naming is not known or the volume is another one.
bool FinalPathInVolume(const VolumeNaming &naming, unsigned long serial, const std::wstring &inVolume,
                       std::wstring &finalPath);

// Whether `path` lies below `root` (both full, without a final backslash unless
// it is a drive's root), compared with ASCII letters folded and at a component
// boundary; `rootItself` says whether the root itself counts as inside.
bool LiesWithin(const std::wstring &root, const std::wstring &path, bool rootItself);

// The components of `full` below `root`, empty and "." components left out;
// false when `full` does not start with `root` followed by a backslash.
bool ComponentsBelow(const std::wstring &root, const std::wstring &full, std::vector<std::wstring> &parts);

// Key under which a folder below the destination is remembered within one
// call: its components joined by backslashes, ASCII letters folded.
std::wstring FolderKey(const std::vector<std::wstring> &parts, size_t count);

// What the guard learnt about something that exists on an entry's path.
struct ExistingItem {
    bool reparsePoint = false;    // the item itself carries the reparse-point attribute
    bool resolved = false;        // what it leads to could be opened and its final path read
    bool within = false;          // that final path lies in the destination
    bool directory = false;       // what it leads to is a folder
    bool readOnly = false;        // what it leads to is read-only
    unsigned long linkCount = 1;  // hard links of what it leads to
};

enum class FolderStep {
    Plain,         // an ordinary folder: checked, nothing more to do
    LinkInside,    // a link whose target lies in the destination: used, never given attributes
    LeadsOutside,  // a link leading outside the destination, or nowhere: the entry is refused
};
FolderStep JudgeExistingFolder(const ExistingItem &item);

enum class FileStep {
    Overwrite,     // created anew over the existing file, as a missing one is
    Replace,       // removed first, then created: its content elsewhere stays as it is
    Refuse,        // read-only with other names: fails as a read-only file does, nothing written
    LeadsOutside,  // the name leads outside the destination, or nowhere: the entry is refused
};
FileStep JudgeExistingFile(const ExistingItem &item);

// Whether the system refuses to overwrite a file of `existing` attributes
// (the Windows attribute word) with one of `attributes`: it does for a hidden
// or system file that would not keep those attributes (a read-only file is
// refused by the open).
bool OverwriteDropsKeptAttributes(uint32_t existing, uint32_t attributes);

}  // namespace DestinationRules
