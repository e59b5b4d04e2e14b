/*
 * Replaces Windows paths by the spelling the user typed, in single paths and inside running text.
 * Parse fills a Table through add, which keeps two vectors in step: the pairs, and their keys
 * case-folded. The search runs on folded text, but shown and rewrite then cut the original text at
 * the same indexes, so folding must leave each character at its place. The process-wide table is
 * built once, on first use.
 */
#include "Spellings.h"

#include <windows.h>

#include <cwctype>

#include "HostPaths.h"

namespace Spellings {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Keeps at least one character, so a lone "\" survives, while "Z:\" becomes "Z:".
std::wstring WithoutFinalSeparators(std::wstring path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    return path;
}

// The spelling followed by the rest of a path (backslashes become slashes).
std::wstring Joined(const std::wstring &typed, const std::wstring &rest) {
    std::wstring tail;
    size_t start = 0;
    while (start < rest.size() && IsSeparator(rest[start])) ++start;
    for (size_t i = start; i < rest.size(); ++i) tail += rest[i] == L'\\' ? L'/' : rest[i];
    // With nothing left of the path the spelling stands alone, or "." if it is empty. Otherwise
    // "tree" and "\a\b" give "tree/a/b", and "/" and "\etc" give "/etc" without a doubled slash.
    if (tail.empty()) return typed.empty() ? L"." : typed;
    if (typed.empty()) return tail;
    return typed.back() == L'/' ? typed + tail : typed + L"/" + tail;
}

bool EndsPath(const std::wstring &text, size_t at) {
    wchar_t c = text[at];
    if (c == L'\'' || c == L'"' || c == L'\n' || c == L'\r' || c == L'\t') return true;
    // A colon or period counts only before a space, so "Z:\a.txt" is not cut at either.
    return (c == L':' || c == L'.') && at + 1 < text.size() && text[at + 1] == L' ';
}

}  // namespace

Table Table::Parse(const std::wstring &text) {
    Table table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        size_t tab = line.find(L'\t');
        // A line without a tab, or with nothing before it, is skipped; an empty spelling is
        // accepted.
        if (tab != std::wstring::npos && tab > 0) table.add(line.substr(0, tab), line.substr(tab + 1));
        start = end + 1;
    }
    return table;
}

void Table::add(const std::wstring &windowsPath, const std::wstring &typed) {
    std::wstring key = WithoutFinalSeparators(windowsPath);
    std::wstring spelling = typed == L"/" ? typed : WithoutFinalSeparators(typed);
    if (key.empty()) return;
    pairs_.emplace_back(key, spelling);
    folded_.push_back(HostPaths::FoldCase(key));
}

int Table::pairAt(const std::wstring &folded, size_t at) const {
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < folded_.size(); ++i) {
        const std::wstring &key = folded_[i];
        // Keys no longer than the best so far are passed over: the longest wins, and of equal keys
        // the first added.
        if (key.size() <= bestLength || folded.compare(at, key.size(), key) != 0) continue;
        size_t after = at + key.size();
        // Z:\HOME\ME covers Z:\HOME\ME\X but not Z:\HOME\MEG.
        bool boundary = after == folded.size() || IsSeparator(folded[after]) || IsSeparator(key.back()) ||
                        EndsPath(folded, after);
        if (!boundary) continue;
        best = static_cast<int>(i);
        bestLength = key.size();
    }
    return best;
}

std::wstring Table::shown(const std::wstring &path) const {
    if (pairs_.empty()) return path;
    int pair = pairAt(HostPaths::FoldCase(path), 0);
    if (pair < 0) return path;
    return Joined(pairs_[pair].second, path.substr(pairs_[pair].first.size()));
}

std::wstring Table::rewrite(const std::wstring &text) const {
    if (pairs_.empty()) return text;
    std::wstring folded = HostPaths::FoldCase(text), out;
    size_t i = 0;
    while (i < text.size()) {
        // A match may not begin inside a word or just after a backslash, which would be the middle
        // of a longer path.
        bool startsWord = i == 0 || !(iswalnum(text[i - 1]) || text[i - 1] == L'\\' || text[i - 1] == L'_');
        int pair = startsWord ? pairAt(folded, i) : -1;
        if (pair < 0) {
            out += text[i++];
            continue;
        }
        size_t end = i + pairs_[pair].first.size();
        while (end < text.size() && !EndsPath(text, end)) ++end;
        out += Joined(pairs_[pair].second, text.substr(i + pairs_[pair].first.size(), end - i - pairs_[pair].first.size()));
        // The ending character is not consumed here; the next round looks at it afresh.
        i = end;
    }
    return out;
}

const Table &Typed() {
    static const Table table = [] {
        wchar_t small[1];
        DWORD needed = GetEnvironmentVariableW(L"DADEZ_TYPED_PATHS", small, 0);
        if (needed == 0) return Table();
        std::wstring text(needed, L'\0');
        DWORD n = GetEnvironmentVariableW(L"DADEZ_TYPED_PATHS", &text[0], needed);
        // On success n leaves out the terminator that needed counts. If the call fails or the
        // value has grown in between, the text is dropped and the table stays empty.
        text.resize(n < needed ? n : 0);
        return Table::Parse(text);
    }();
    return table;
}

}  // namespace Spellings
