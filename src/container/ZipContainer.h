// Binding of the ZIP container library to UTF-16 archive paths.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "ioapi.h"
#include "unzip.h"
#include "container/ArchiveOpening.h"
#include "zip.h"

// Open routine of the file-function table: `path` points at UTF-16 text, handed
// through the container's narrow path parameter unchanged. The stream it gives
// is a buffered archive stream (container/ArchiveStream.h), which the table's other
// routines expect.
voidpf ZCALLBACK OpenFileUtf16(voidpf opaque, const char *path, int mode);

// Position routines that reach the container's whole 32-bit range.
long ZCALLBACK TellFile4GiB(voidpf opaque, voidpf stream);
long ZCALLBACK SeekFile4GiB(voidpf opaque, voidpf stream, uLong offset, int origin);

// The file-function table: OpenFileUtf16, the position routines above, and
// read, write, close and error routines of the buffered archive stream.
zlib_filefunc_def Utf16FileFunctions();

// The same table in the container's 64-bit form, with which archives are
// read: reading an entry's central extra field makes the container step back
// over it, which only this form can ask for. Positions keep to the same
// 32-bit range.
zlib_filefunc64_def Utf16ReadFunctions();

// Container calls taking a UTF-16 path.
zipFile CreateArchiveUtf16(const wchar_t *path);
// Opens an archive for reading (container/ArchiveOpening.h), an archive without
// entries included.
unzFile OpenArchiveUtf16(const wchar_t *path);
// Why OpenArchiveUtf16 refused `path`: the system's error text when the file
// cannot be opened, otherwise what is wrong with its end record.
std::wstring WhyArchiveNotOpened(const wchar_t *path);
