// Links in the packed tree whose target does not exist. Under Wine a folder's
// listing leaves them out, so neither the library nor the host's own walk of
// the folder meets them; the Linux wrapper finds them on the Unix side and
// names them in a file (UTF-8, one name relative to the folder a line, either
// separator) whose Windows path DADEZ_DANGLING_LINKS holds. On Windows such a
// link is listed, and the library's failure to open it names it.
#pragma once

#include <string>
#include <vector>

#include "FileSystem.h"

namespace DanglingLinks {

// The names the wrapper found; none without the variable or its file.
std::vector<std::wstring> FromWrapper();

// The names of the file's text, with backslashes.
std::vector<std::wstring> Parse(const std::string &utf8);

// Those that packing would have met: not left out by --skip, nor as a dot
// name (`leaveOutDotNames`, the standard writer), nor lying in a folder that
// is already named as not packed (unreadable, or beyond the library's reach).
std::vector<std::wstring> ToName(const std::vector<std::wstring> &links, const FileSystem::FolderTotals &totals,
                                 bool leaveOutDotNames, const std::vector<std::wstring> &skipPatterns);

}  // namespace DanglingLinks
