// The few calls of the system's native layer that the library uses, looked
// up at run time so that it imports nothing beyond its documented libraries:
// a name query that also gives a file's change time, and creating a folder
// that hands back a handle to the very folder it created.
#pragma once

#include <windows.h>

#include <winternl.h>

#include <string>

namespace NativeCalls {

// What the name query gives (FILE_NETWORK_OPEN_INFORMATION).
struct NetworkOpenInformation {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG fileAttributes;
};

// The attributes of the file at `path`, asked by name without opening it;
// false when the native layer is missing (`answered` false) or refuses.
bool QueryByName(const wchar_t *path, NetworkOpenInformation &info, bool &answered);

// Creates the folder `path` (one level; its parent must exist), or opens it
// when it is already there, and gives a handle to it with `access` (DELETE
// included, so that it can be removed through the handle) and whether this
// call created it. Links on the way and at its own name are followed, as
// CreateDirectoryW follows them. False with the system's error as the
// thread's last error.
// The path of what `handle` was opened on within its volume ("\\data\\x" for
// "C:\\data\\x"), links resolved, at any length; false when the system cannot name it.
bool NameWithinVolume(HANDLE handle, std::wstring &name);

bool CreateOrOpenFolder(const std::wstring &path, ACCESS_MASK access, HANDLE &handle, bool &created);

}  // namespace NativeCalls
