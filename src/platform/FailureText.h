// The reasons that failure records give: the system's error text where the
// system reported one, otherwise what was found in the way. Each is taken
// right after the failing call, before anything else can change the thread's
// last error.
#pragma once

#include <windows.h>

#include <string>

namespace FailureText {

// The system's text for an error code ("Error 112 There is not enough space on
// the disk."); `fallback` for code 0, which names no error.
std::wstring ForCode(DWORD code, const wchar_t *fallback);

// A folder path that could not be created, as the system error text: the
// system's own, or for a file in the way of the path or of one of its parents
// the code the system gives for a file where a folder must be
// (ERROR_DIRECTORY) with words naming the file.
std::wstring FolderNotCreated(const std::wstring &path);
// The same in words alone, for records that never carried the system error
// text: "'<file>' is a file where a folder is needed", or the system's text.
std::wstring WhyFolderNotCreated(const std::wstring &path);

// An output file that could not be created, as the system error text: the
// system's own, or for a folder of that name in the way ERROR_ACCESS_DENIED,
// which the system gives for it, with words saying so.
std::wstring FileNotCreated(const std::wstring &path);

// The size of a file by name; false when it cannot be read.
bool FileBytes(const wchar_t *path, unsigned long long &bytes);

}  // namespace FailureText
