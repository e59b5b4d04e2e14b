#include "HostPaths.h"

#include <windows.h>

#include <stdlib.h>

namespace HostPaths {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The index after the root: 3 for "C:\", 1 for "\", 0 without a root.
size_t RootLength(const std::wstring &path) {
    // "C:name" has no separator after the colon, so it gets no root here.
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) return 3;
    if (!path.empty() && IsSeparator(path[0])) return 1;
    return 0;
}

size_t FinalComponentStart(const std::wstring &path) {
    // The colon counts as a boundary, so in "C:name" the component starts at 2.
    size_t at = path.find_last_of(L"\\/:");
    return at == std::wstring::npos ? 0 : at + 1;
}

}  // namespace

// Upper-cases in place, so the length is unchanged and positions in the folded text fit the
// original; RelativeName relies on that.
std::wstring FoldCase(const std::wstring &text) {
    std::wstring folded = text;
    if (!folded.empty()) CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
    return folded;
}

bool SamePath(const std::wstring &a, const std::wstring &b) {
    return FoldCase(TrimTrailingSeparators(a)) == FoldCase(TrimTrailingSeparators(b));
}

bool HasExtension(const std::wstring &path, const std::wstring &extension) {
    if (path.size() < extension.size()) return false;
    return FoldCase(path.substr(path.size() - extension.size())) == FoldCase(extension);
}

std::wstring TrimTrailingSeparators(const std::wstring &path) {
    size_t keep = path.size();
    // Stopping at the root keeps "C:\" from shrinking to "C:", which means the drive's current
    // folder.
    size_t root = RootLength(path);
    while (keep > root && IsSeparator(path[keep - 1])) --keep;
    return path.substr(0, keep);
}

bool StandardArchiveBeside(const std::wstring &folder, std::wstring &archive) {
    // The same split and join as the library's, so the path shown is the one
    // written: a drive "X:", the folder up to its last separator, the name up
    // to its last dot, at any length.
    size_t driveEnd = folder.size() >= 2 && folder[1] == L':' ? 2 : 0;
    size_t nameStart = driveEnd;
    for (size_t i = driveEnd; i < folder.size(); ++i)
        if (IsSeparator(folder[i])) nameStart = i + 1;
    std::wstring directory = folder.substr(driveEnd, nameStart - driveEnd);
    std::wstring name = folder.substr(nameStart);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    if (name.empty()) return false;
    archive = folder.substr(0, driveEnd) + directory;
    if (!directory.empty() && !IsSeparator(directory.back())) archive += L'\\';
    archive += name + L".zip";
    // Only the system's own limits, as the library's: 255 units a component, 32,767 in all.
    if (archive.size() > 32767) return false;
    size_t run = 0;
    for (wchar_t c : archive) {
        run = IsSeparator(c) ? 0 : run + 1;
        if (run > 255) return false;
    }
    return true;
}

std::wstring KxArchiveBeside(const std::wstring &folder) { return folder + L".kx"; }

std::wstring DefaultDestinationFor(const std::wstring &archive) {
    size_t start = FinalComponentStart(archive);
    size_t dot = archive.rfind(L'.');
    // A dot counts only after the component's first character: "C:\a.b\file" has its dot at 4 and
    // its start at 7, so the suffix is added, as it is for ".zip".
    if (dot == std::wstring::npos || dot <= start) return archive + L".unpacked";
    return archive.substr(0, dot);
}

std::wstring FolderOf(const std::wstring &path) {
    std::wstring trimmed = TrimTrailingSeparators(path);
    size_t root = RootLength(trimmed);
    size_t at = trimmed.find_last_of(L"\\/");
    // For "C:\a" the last separator, at 2, belongs to the root of length 3, so the result is "C:\"
    // and not "C:".
    if (at == std::wstring::npos || at < root) return trimmed.substr(0, root);
    return trimmed.substr(0, at);
}

std::wstring FinalComponent(const std::wstring &path) {
    std::wstring trimmed = TrimTrailingSeparators(path);
    if (trimmed.size() <= RootLength(trimmed)) return L"";
    return trimmed.substr(FinalComponentStart(trimmed));
}

std::wstring Joined(const std::wstring &folder, const std::wstring &name) {
    if (folder.empty()) return name;
    return IsSeparator(folder.back()) ? folder + name : folder + L"\\" + name;
}

bool IsInsideOrSame(const std::wstring &folder, const std::wstring &path) {
    std::wstring base = FoldCase(TrimTrailingSeparators(folder));
    std::wstring candidate = FoldCase(TrimTrailingSeparators(path));
    if (candidate == base) return true;
    if (candidate.size() <= base.size() || candidate.compare(0, base.size(), base) != 0) return false;
    // A shared beginning is not enough: "C:\ab" is not inside "C:\a". Only a root still ends in a
    // separator after trimming, and then the boundary is already in the base.
    return IsSeparator(base.back()) || IsSeparator(candidate[base.size()]);
}

std::wstring RelativeName(const std::wstring &folder, const std::wstring &path) {
    std::wstring base = TrimTrailingSeparators(folder);
    // The folder itself, or a path outside it, comes back unchanged.
    if (path.size() <= base.size() || !IsInsideOrSame(base, path)) return path;
    size_t start = base.size();
    while (start < path.size() && IsSeparator(path[start])) ++start;
    return path.substr(start);
}

}  // namespace HostPaths
