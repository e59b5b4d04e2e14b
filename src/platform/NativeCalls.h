// The few calls of the system's native layer that the library uses, looked
// up at run time so that it imports nothing beyond its documented libraries:
// a name query that also gives a file's change time, creating a folder that
// hands back a handle to the very folder it created, and creating or opening
// a name inside a folder held open (relative to that folder's handle, so that
// a path changed meanwhile cannot lead the creation elsewhere).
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

// The same through an open handle, in one call; false when the native layer
// is missing or refuses.
bool QueryByHandle(HANDLE handle, NetworkOpenInformation &info);

// The path of what `handle` was opened on within its volume ("\\data\\x" for
// "C:\\data\\x"), links resolved, at any length; false when the system cannot name it.
bool NameWithinVolume(HANDLE handle, std::wstring &name);

// Creates the folder `path` (one level; its parent must exist), or opens it
// when it is already there, and gives a handle to it with `access` (DELETE
// included, so that it can be removed through the handle) and whether this
// call created it. Links on the way and at its own name are followed, as
// CreateDirectoryW follows them. False with the system's error as the
// thread's last error.
bool CreateOrOpenFolder(const std::wstring &path, ACCESS_MASK access, HANDLE &handle, bool &created);

// Whether the calls below are there at all; without them each answers
// ERROR_CALL_NOT_IMPLEMENTED.
bool CanOpenRelative();

// Creates or opens `name` (one component, no separator) in the folder that
// `folder` is open on, whatever path leads to that folder now: the native
// create call with `disposition` (FILE_CREATE, FILE_OPEN, FILE_OPEN_IF) and
// `options` (FILE_DIRECTORY_FILE or FILE_NON_DIRECTORY_FILE, and
// FILE_OPEN_REPARSE_POINT when wanted), synchronous I/O added. A new file or
// folder gets ordinary attributes. `created` says whether the call made it.
// False with the system's error as the thread's last error, answered as
// CreateFileW answers (ERROR_FILE_EXISTS for a name that is taken).
bool OpenRelative(HANDLE folder, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, HANDLE &handle, bool &created);

// What the folder open as `folder` lists under
// `name` itself, links not followed: its attributes (a link carries the
// reparse-point one) and its file id, which a handle opened on the same item
// gives too. False when the name is not listed there, or the call is missing.
bool ListedEntry(HANDLE folder, const std::wstring &name, ULONG &attributes, ULONGLONG &fileId);

}  // namespace NativeCalls
