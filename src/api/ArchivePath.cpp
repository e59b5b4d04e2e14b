/*
 * Turns the folder a host names into the path that packing needs: the zip's path beside the
 * folder, or the folder itself closed by a backslash. Failure is a false return, with no record
 * written here.
 */
#include "api/ArchivePath.h"

#include <stdlib.h>
#include <wchar.h>

#include "platform/FileUtils.h"

bool StandardArchivePathFor(const wchar_t *sourceFolder, std::wstring &archivePath) {
    wchar_t drive[_MAX_DRIVE], directory[_MAX_DIR], name[_MAX_FNAME], extension[_MAX_EXT];
    if (_wsplitpath_s(sourceFolder, drive, _MAX_DRIVE, directory, _MAX_DIR, name, _MAX_FNAME,
                      extension, _MAX_EXT) != 0)
        return false;
    wchar_t joined[kPathUnits];
    if (_wmakepath_s(joined, kPathUnits, drive, directory, name, L"zip") != 0) return false;
    archivePath.assign(joined);
    return true;
}

bool KxBaseFolderFor(const wchar_t *sourceFolder, std::wstring &baseFolder) {
    baseFolder.assign(sourceFolder);
    // Only a path without a colon is made full: data\photos is, C:\data\photos is not.
    if (!baseFolder.empty() && baseFolder.find(L':') == std::wstring::npos) {
        std::wstring full;
        if (!FullPathOf(baseFolder.c_str(), full)) return false;
        baseFolder = full;
    }
    if (!baseFolder.empty() && baseFolder.back() != L'\\') baseFolder += L'\\';
    return FitsPathBuffer(baseFolder);
}
