// Where a mode-0 archive goes: beside the folder, named after it, extension "zip".
#pragma once

#include <string>

// C:\data\photos and C:\data\photos.2020 give C:\data\photos.zip; a final
// backslash leaves the name empty (C:\data\photos\.zip). False when the result
// passes the system's limits (a component over 255 units, or 32,767 in all).
bool StandardArchivePathFor(const wchar_t *sourceFolder, std::wstring &archivePath);

// The base folder of a KX packing call: the folder with one backslash appended
// when it does not already end in one. A relative folder is made full first.
bool KxBaseFolderFor(const wchar_t *sourceFolder, std::wstring &baseFolder);
