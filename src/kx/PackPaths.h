// How the KX writer turns the paths it is given into full paths and entry
// names, and which files it leaves out. Plain strings only, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KX {

// The base folder of an archive: from a null argument the folder part of the
// archive's full path; from another argument that argument with a backslash
// added when it ends in neither a backslash nor a slash (an empty one stays empty).
std::wstring BaseFolderFor(const std::wstring &archiveFullPath, const wchar_t *argument);

// The entry name of a folder below the base: its relative path with one final
// backslash. False for the base folder itself, which gets no entry.
bool DirectoryEntryName(const std::wstring &baseFolder, const std::wstring &resolvedFolder,
                        std::wstring &name);

// Why an item is left out of the archive instead of being stored cut or wrong.
enum class PackSkip {
    None,
    PathTooLong,       // its full path is longer than the system's 32,767 units
    ComponentTooLong,  // a component of its full path is longer than 255 units
    NameTooLong,       // its UTF-8 entry name is longer than the 65,535 bytes an entry holds
    SourceTooLarge,  // 4 GiB or more: the container's size fields are 32-bit
    ArchiveFull,     // the archive already lists 65,535 entries
};

PackSkip CheckItemToPack(const std::wstring &fullPath, size_t nameUtf8Bytes, uint64_t sourceSize);
const wchar_t *DescribePackSkip(PackSkip skip);

}  // namespace KX
