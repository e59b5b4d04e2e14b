// Watching a folder tree for items that appear where an extraction must not
// put anything: a recursive listing before and after a call, and the places an
// absolute or climbing entry name could reach.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace robust {

// Every file and folder below `root`, as paths relative to it; the subtree at
// `skip` (a relative path) is left out.
inline void ListTree(const std::wstring &root, std::set<std::wstring> &items,
                     const std::wstring &skip = L"", const std::wstring &relative = L"") {
    WIN32_FIND_DATAW found;
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring item = relative.empty() ? name : relative + L"\\" + name;
        if (!skip.empty() && lstrcmpiW(item.c_str(), skip.c_str()) == 0) continue;
        items.insert(item);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListTree(root, items, skip, item);
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

inline std::set<std::wstring> TreeOf(const std::wstring &root, const std::wstring &skip = L"") {
    std::set<std::wstring> items;
    ListTree(root, items, skip);
    return items;
}

// Items of `after` that `before` did not have.
inline std::vector<std::wstring> NewItems(const std::set<std::wstring> &before,
                                          const std::set<std::wstring> &after) {
    std::vector<std::wstring> added;
    for (const std::wstring &item : after)
        if (!before.count(item)) added.push_back(item);
    return added;
}

// Folders where a file named `marker` could land from a hostile entry name
// extracted into `destination`: every folder above it, the roots of C: and of
// the destination's drive, and the current folder.
inline std::vector<std::wstring> EscapeSpots(const std::wstring &destination, const std::wstring &marker) {
    std::vector<std::wstring> spots;
    std::wstring folder = destination;
    for (;;) {
        size_t cut = folder.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut < 2) break;
        folder.resize(cut);
        spots.push_back(folder + L"\\" + marker);
    }
    spots.push_back(destination.substr(0, 2) + L"\\" + marker);
    spots.push_back(L"C:\\" + marker);
    wchar_t current[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
    if (n > 0 && n < MAX_PATH) spots.push_back(std::wstring(current) + L"\\" + marker);
    return spots;
}

inline std::vector<std::wstring> ExistingSpots(const std::vector<std::wstring> &spots) {
    std::vector<std::wstring> found;
    for (const std::wstring &spot : spots)
        if (GetFileAttributesW(spot.c_str()) != INVALID_FILE_ATTRIBUTES) found.push_back(spot);
    return found;
}

}  // namespace robust
