#include "api/ArchivePath.h"

#include <stdlib.h>
#include <wchar.h>

#include "platform/FileUtils.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// The runtime's split and join of a path, at any length: a drive "X:", the
// folder up to its last separator, the name up to its last dot; joined with a
// backslash after a folder that lacks one.
bool StandardArchivePathFor(const wchar_t *sourceFolder, std::wstring &archivePath) {
    if (!sourceFolder) return false;
    std::wstring path(sourceFolder);
    size_t driveEnd = path.size() >= 2 && path[1] == L':' ? 2 : 0;
    size_t nameStart = driveEnd;
    for (size_t i = driveEnd; i < path.size(); ++i)
        if (IsSeparator(path[i])) nameStart = i + 1;
    std::wstring directory = path.substr(driveEnd, nameStart - driveEnd);
    std::wstring name = path.substr(nameStart);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    archivePath = path.substr(0, driveEnd) + directory;
    if (!directory.empty() && !IsSeparator(directory.back())) archivePath += L'\\';
    archivePath += name;
    archivePath += L".zip";
    return JudgePathLength(archivePath) == PathLength::Fits;
}

bool KxBaseFolderFor(const wchar_t *sourceFolder, std::wstring &baseFolder) {
    baseFolder.assign(sourceFolder);
    if (!baseFolder.empty() && baseFolder.find(L':') == std::wstring::npos) {
        std::wstring full;
        if (!FullPathOf(baseFolder.c_str(), full)) return false;
        baseFolder = full;
    }
    if (!baseFolder.empty() && baseFolder.back() != L'\\') baseFolder += L'\\';
    return JudgePathLength(baseFolder) == PathLength::Fits;
}
