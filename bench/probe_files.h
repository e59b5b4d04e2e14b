// What the per-file probes share: a microsecond clock and a folder's files.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace probe {

inline double NowMicroseconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

// The files directly in `folder` (not its subfolders), sorted.
inline std::vector<std::wstring> FilesIn(const std::wstring &folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace probe
