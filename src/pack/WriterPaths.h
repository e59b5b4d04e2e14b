// How both archive writers turn the paths they are given into full paths and
// entry names. Pure text rules, so they can be checked without a file system.
#pragma once

#include <string>

namespace WriterPaths {

// A path with a colon, or one that starts with two backslashes (a network or
// device path), is absolute; any other path is relative to the base folder.
bool IsAbsolute(const std::wstring &path);

// The absolute path unchanged, a relative one joined directly to the base folder.
std::wstring Resolve(const std::wstring &baseFolder, const std::wstring &path);

// True when `path` begins with `baseFolder` (letters A-Z compared without
// regard to case, everything else exactly); `relative` receives the rest.
bool LiesInside(const std::wstring &path, const std::wstring &baseFolder, std::wstring &relative);

// The folder part of a full path, up to and including its last backslash.
std::wstring FolderOf(const std::wstring &fullPath);

// The folder, a backslash unless it already ends in one, and `name`.
std::wstring Child(const std::wstring &folder, const std::wstring &name);

// The standard writer leaves out names beginning with a dot, with all they
// hold; this covers the listing's "." and "..".
inline bool IsLeftOut(const std::wstring &itemName) { return !itemName.empty() && itemName[0] == L'.'; }

enum class NameRule { Accepted, ParentPrefix, Outside, Empty, DotDotComponent, TooLong };

// The entry name of a file from the path as the writer was given it: for an
// absolute path the part after the base folder, otherwise the path less one
// leading ".\". Backslashes stay separators. Anything that would not give a
// clean name inside the archive's folder, within the system's limits on a path
// (255 units a component, 32,767 in all), is refused.
NameRule EntryNameFor(const std::wstring &baseFolder, const std::wstring &path, std::wstring &name);

// Empty when the extractors would accept `entryName` (a file's entry name, or
// a folder's relative path) by their own name rules; otherwise the reason a
// writer's record gives for leaving the item out. An item the extractors
// would refuse is never packed, and its source is never opened: a name the
// system reads as a device (nul.txt, COM1.log) would open the device.
std::wstring WhyNotRestorable(const std::wstring &entryName);

// The same for an item of a folder's listing, judged by its name as listed,
// before the system reads it as part of a path (which turns a device name
// into the device's own path). A listed name holding a backslash (a file
// system of another kind may allow one) is left out too: joined to its folder
// it would name another file.
std::wstring WhyListedItemLeftOut(const std::wstring &itemName);
inline bool ListedItemLeftOut(const std::wstring &itemName) { return !WhyListedItemLeftOut(itemName).empty(); }

}  // namespace WriterPaths
