/*
 * Reads the list of links and cuts it down to those worth naming. FromWrapper() passes the whole
 * file to Parse(), and ToName() filters the names against the skip patterns and the totals of a
 * folder scan, which must therefore have run first. A list that cannot be read counts as empty,
 * with no error told.
 */
#include "DanglingLinks.h"

#include <windows.h>

#include "Glob.h"
#include "HostPaths.h"

namespace DanglingLinks {

namespace {

// Looks at the first character of each component: "a\.git\x" is true, "a.b\c" false.
bool HasDotComponent(const std::wstring &name) {
    for (size_t start = 0; start < name.size();) {
        if (name[start] == L'.') return true;
        size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return false;
}

bool InAnyOf(const std::vector<std::wstring> &folders, const std::wstring &name) {
    for (const std::wstring &folder : folders)
        if (HostPaths::IsInsideOrSame(folder, name)) return true;
    return false;
}

}  // namespace

std::vector<std::wstring> FromWrapper() {
    DWORD n = GetEnvironmentVariableW(L"DADEZ_DANGLING_LINKS", nullptr, 0);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    n = GetEnvironmentVariableW(L"DADEZ_DANGLING_LINKS", &path[0], n);
    // The first call counts the terminator, the second does not; n reaching the size means the
    // value grew in between.
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    // Gathered whole before parsing, since a block may end inside a line or a UTF-8 character.
    std::string text;
    char buffer[16384];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return Parse(text);
}

std::vector<std::wstring> Parse(const std::string &utf8) {
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = utf8.find('\n', start);
        // A last line without a line break still counts.
        if (end == std::string::npos) end = utf8.size();
        std::string line = utf8.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        if (units <= 0) continue;
        std::wstring name(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &name[0], units);
        // HasDotComponent() splits at backslashes alone, and the scan's folder names are joined
        // with them.
        for (wchar_t &c : name)
            if (c == L'/') c = L'\\';
        names.push_back(name);
    }
    return names;
}

std::vector<std::wstring> ToName(const std::vector<std::wstring> &links, const FileSystem::FolderTotals &totals,
                                 bool leaveOutDotNames, const std::vector<std::wstring> &skipPatterns) {
    std::vector<std::wstring> named;
    for (const std::wstring &link : links) {
        if (Glob::ShouldSkip(skipPatterns, link)) continue;
        if (leaveOutDotNames && HasDotComponent(link)) continue;
        // Both lists hold names relative to the scanned folder, as the links are, so they compare
        // directly.
        if (InAnyOf(totals.unlisted, link) || InAnyOf(totals.beyondReach, link)) continue;
        named.push_back(link);
    }
    return named;
}

}  // namespace DanglingLinks
