// Item patterns for --skip. Names use backslashes (slashes are read as
// backslashes); case is ignored as the Windows file system ignores it.
//   *   any run of characters within one component
//   **  any run of characters, separators included
//   ?   one character other than a separator
#pragma once

#include <string>
#include <vector>

namespace Glob {

// True when the whole of `name` matches `pattern`.
bool Matches(const std::wstring &pattern, const std::wstring &name);

// The --skip rule for an item's relative name (a file, or a folder with or
// without its final backslash): a pattern without a separator is tried on
// every component, one with a separator on every leading part of the name
// (so "docs\old" also covers what lies below docs\old).
bool ShouldSkip(const std::vector<std::wstring> &patterns, const std::wstring &name);

}  // namespace Glob
