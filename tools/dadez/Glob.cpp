/*
 * Tests relative item names against wildcard patterns. Both sides are first brought to one
 * spelling by Normalised, then MatchNormalised compares whole strings. ShouldSkip chooses which
 * pieces of a name to hand to it, depending on whether the pattern holds a separator.
 */
#include "Glob.h"

#include "HostPaths.h"

namespace Glob {

namespace {

// Separators at both ends go, so "/Docs/old/" becomes "DOCS\OLD"; text made only of separators
// becomes empty.
std::wstring Normalised(const std::wstring &text) {
    std::wstring out = HostPaths::FoldCase(text);
    for (wchar_t &c : out)
        if (c == L'/') c = L'\\';
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    size_t lead = out.find_first_not_of(L'\\');
    return lead == std::wstring::npos ? std::wstring() : out.substr(lead);
}

// Matching by a table over (pattern position, name position), so that no
// pattern costs more than pattern length times name length.
bool MatchNormalised(const std::wstring &pattern, const std::wstring &name) {
    const size_t p = pattern.size(), n = name.size();
    // matches[i][j]: pattern from i matches name from j.
    std::vector<std::vector<char>> matches(p + 1, std::vector<char>(n + 1, 0));
    matches[p][n] = 1;
    // Filled from the ends backwards, because a cell reads later rows and, for a star, the next
    // cell of its own row. With "A*" and "AB", the star row is true at every position, so the "A"
    // row is true at 0.
    for (size_t i = p; i-- > 0;) {
        bool doubleStar = pattern[i] == L'*' && i + 1 < p && pattern[i + 1] == L'*';
        for (size_t j = n + 1; j-- > 0;) {
            char result = 0;
            if (pattern[i] == L'*') {
                size_t next = doubleStar ? i + 2 : i + 1;
                // Empty run, or one more character (a separator only for **).
                result = matches[next][j];
                if (!result && j < n && (doubleStar || name[j] != L'\\'))
                    result = matches[i][j + 1];
            } else if (j < n) {
                bool one = pattern[i] == L'?' ? name[j] != L'\\' : pattern[i] == name[j];
                result = one && matches[i + 1][j + 1];
            }
            matches[i][j] = result;
        }
    }
    return matches[0][0] != 0;
}

}  // namespace

bool Matches(const std::wstring &pattern, const std::wstring &name) {
    return MatchNormalised(Normalised(pattern), Normalised(name));
}

bool ShouldSkip(const std::vector<std::wstring> &patterns, const std::wstring &name) {
    std::wstring item = Normalised(name);
    if (item.empty()) return false;
    for (const std::wstring &raw : patterns) {
        std::wstring pattern = Normalised(raw);
        if (pattern.empty()) continue;
        // "docs\old" is tried on "docs", then "docs\old", and so matches "docs\old\a.txt"; "*.txt"
        // is tried on "docs", "old" and "a.txt" singly.
        bool anchored = pattern.find(L'\\') != std::wstring::npos;
        size_t start = 0;
        while (start <= item.size()) {
            size_t end = item.find(L'\\', start);
            if (end == std::wstring::npos) end = item.size();
            std::wstring part = anchored ? item.substr(0, end) : item.substr(start, end - start);
            if (MatchNormalised(pattern, part)) return true;
            // After the last component this is size + 1, which ends the loop.
            start = end + 1;
        }
    }
    return false;
}

}  // namespace Glob
