// Path rules of the command-line host: where archives and folders go by
// default, and how items are named relative to the folder being packed.
// Windows paths with backslashes; the functions take and give plain values.
#pragma once

#include <string>

namespace HostPaths {

// Upper-cased copy for comparisons that ignore case as the file system does.
std::wstring FoldCase(const std::wstring &text);

bool SamePath(const std::wstring &a, const std::wstring &b);

// True when `path` ends with `extension` (".zip"), ignoring case.
bool HasExtension(const std::wstring &path, const std::wstring &extension);

// Drops final backslashes and slashes, but keeps a root such as C:\ whole.
std::wstring TrimTrailingSeparators(const std::wstring &path);

// Where the library writes the standard archive of `folder` (a full path
// without a final separator): beside it, named after it with its extension
// replaced by "zip". False when that name would be empty (a folder named
// ".config" or a drive root) or the path does not fit the library's buffers.
bool StandardArchiveBeside(const std::wstring &folder, std::wstring &archive);

// The KX archive's default: FOLDER.kx beside the folder.
std::wstring KxArchiveBeside(const std::wstring &folder);

// The default destination of an unpack: the archive's path without its
// extension, or with ".unpacked" added when it has none.
std::wstring DefaultDestinationFor(const std::wstring &archive);

// The folder that holds `path` (a full path): the path without its final
// component, a root such as C:\ kept whole.
std::wstring FolderOf(const std::wstring &path);
// The final component of a path ("photos" of C:\data\photos\), empty at a root.
std::wstring FinalComponent(const std::wstring &path);
// `name` in `folder`: one backslash between them, none added after a root's.
std::wstring Joined(const std::wstring &folder, const std::wstring &name);

// True when `path` lies below `folder` (or is `folder` itself).
bool IsInsideOrSame(const std::wstring &folder, const std::wstring &path);

// `path` relative to `folder` when it lies below it, else `path` unchanged.
std::wstring RelativeName(const std::wstring &folder, const std::wstring &path);

}  // namespace HostPaths
