// What a packing worker saw of a file, to tell at the file's turn whether it
// is still the same: its size, last-write time and change time (the time of
// the last change to its data or attributes, where the file system keeps one).
#pragma once

#include <windows.h>

#include <cstdint>

#include "zip.h"

struct FileStamp {
    bool known = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint64_t change = 0;  // 0 where the file system keeps no change time
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
};

inline bool SameStamp(const FileStamp &a, const FileStamp &b) {
    return a.known && b.known && a.size == b.size && a.lastWrite == b.lastWrite && a.change == b.change;
}

// Opens a source for reading the way a packing worker does: sharing read,
// write and delete, so that no other program (nor the host) is locked out of
// the file while it is read ahead of its turn. The stamp is what tells whether
// it changed meanwhile.
HANDLE OpenSourceSharing(const wchar_t *path);

// The stamp of the file at `path`, asked by name without opening it; `known`
// false when it cannot be read.
FileStamp StampOfPath(const wchar_t *path);

// The stamp of an open source, asked through its handle: what the file was
// when the last read ended, whatever its name leads to by then.
FileStamp StampOfHandle(HANDLE file);

// What the record of a file that changed while it was read says.
const wchar_t kChangedWhileRead[] = L"it changed while it was read";

// What an opened source is. Only a file on a disk is read: a device (a link
// to /dev/zero, a serial port) may never end, and a pipe holds no file.
enum class SourceKind { Disk, Device, Pipe, Unknown };
SourceKind KindOfSource(HANDLE file);
// The reason a record gives for a source that is not a disk file.
const wchar_t *DescribeSourceKind(SourceKind kind);
// The reason for a source the system has no device to open with (error 433,
// what opening a socket gives), or null for any other error of an open.
const wchar_t *DescribeOpenFailure(DWORD error);

// A new entry's time and attributes from the stamp of the bytes it holds:
// the same query the writers make to tell whether a file is still as it was
// read also describes it, so it is not asked again. An unknown stamp gives
// what an unreadable path gives (attributes 0xFFFFFFFF, no time).
void FillEntryInfo(const FileStamp &stamp, zip_fileinfo &info);
