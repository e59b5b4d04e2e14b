// Paths as the user typed them. The Linux wrapper hands dadez.exe Windows
// paths (Z:\home\me\tree for tree) and tells it both spellings through
// DADEZ_TYPED_PATHS, one "WINDOWS<tab>TYPED" pair a line; the host's errors,
// notes and summaries then name paths the user's way. Without the variable
// paths are shown as they are.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Spellings {

class Table {
public:
    // Pairs one a line, a tab between the Windows path and its spelling.
    static Table Parse(const std::wstring &text);
    void add(const std::wstring &windowsPath, const std::wstring &typed);
    bool empty() const { return pairs_.empty(); }

    // The path as the user writes it: the longest Windows path of a pair that
    // the path starts with (whole components, case ignored) is replaced by its
    // spelling, and the rest follows with slashes. Unchanged when no pair
    // covers it.
    std::wstring shown(const std::wstring &path) const;
    // Every covered path in a text, such as a library record, rewritten; a
    // path runs to a quote, a line break, ": " or ". ".
    std::wstring rewrite(const std::wstring &text) const;

private:
    // The pair covering `text` from `at` (whole components), or -1.
    int pairAt(const std::wstring &folded, size_t at) const;
    std::vector<std::pair<std::wstring, std::wstring>> pairs_;  // Windows path without final separator, spelling
    std::vector<std::wstring> folded_;                          // the Windows paths, upper-cased
};

// The table of this process, from DADEZ_TYPED_PATHS, read at first use.
const Table &Typed();
inline std::wstring Shown(const std::wstring &path) { return Typed().shown(path); }
inline std::wstring ShownIn(const std::wstring &text) { return Typed().rewrite(text); }

}  // namespace Spellings
