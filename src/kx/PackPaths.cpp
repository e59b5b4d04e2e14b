#include "kx/PackPaths.h"

#include "pack/WriterPaths.h"
#include "platform/FileUtils.h"

namespace KX {

namespace {

const size_t kEntryNameBytes = 65535;  // an entry's name field holds this many bytes
const uint64_t kLargestSource = 0xFFFFFFFFull;

bool EndsWithSeparator(const std::wstring &path) {
    return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

}  // namespace

std::wstring BaseFolderFor(const std::wstring &archiveFullPath, const wchar_t *argument) {
    if (!argument) {
        size_t cut = archiveFullPath.find_last_of(L"\\/");
        // The separator is kept: "C:\out\a.kx" gives "C:\out\".
        return cut == std::wstring::npos ? std::wstring() : archiveFullPath.substr(0, cut + 1);
    }
    std::wstring base(argument);
    // An empty base stays empty; a separator added to it would make it the root.
    if (!base.empty() && !EndsWithSeparator(base)) base += L'\\';
    return base;
}

bool DirectoryEntryName(const std::wstring &baseFolder, const std::wstring &resolvedFolder,
                        std::wstring &name) {
    std::wstring relative;
    if (!WriterPaths::LiesInside(resolvedFolder, baseFolder, relative)) return false;
    while (EndsWithSeparator(relative)) relative.pop_back();
    // The base folder itself gets no entry.
    if (relative.empty()) return false;
    // Trailing separators went first, so "sub\\" and "sub" both give "sub\".
    name = relative + L'\\';
    return true;
}

PackSkip CheckItemToPack(const std::wstring &fullPath, size_t nameUtf8Bytes, uint64_t sourceSize) {
    switch (JudgePathLength(fullPath)) {
    case PathLength::Fits: break;
    case PathLength::ComponentTooLong: return PackSkip::ComponentTooLong;
    case PathLength::PathTooLong: return PackSkip::PathTooLong;
    }
    if (nameUtf8Bytes > kEntryNameBytes) return PackSkip::NameTooLong;
    if (sourceSize > kLargestSource) return PackSkip::SourceTooLarge;
    return PackSkip::None;
}

const wchar_t *DescribePackSkip(PackSkip skip) {
    switch (skip) {
    case PackSkip::None: return L"";
    case PackSkip::PathTooLong: return DescribePathLength(PathLength::PathTooLong);
    case PackSkip::ComponentTooLong: return DescribePathLength(PathLength::ComponentTooLong);
    case PackSkip::NameTooLong: return L"its entry name is longer than 65535 bytes, the most a ZIP entry holds";
    case PackSkip::SourceTooLarge: return L"it is 4 GiB or larger";
    case PackSkip::ArchiveFull:
        return L"the archive is full: it holds 65535 entries, the most a ZIP archive without ZIP64 lists";
    }
    return L"";
}

}  // namespace KX
