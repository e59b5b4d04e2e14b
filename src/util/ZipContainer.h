// Binding of the ZIP container library to UTF-16 archive paths.
#pragma once

#include "ioapi.h"
#include "unzip.h"
#include "zip.h"

// Open routine of the file-function table: `path` points at UTF-16 text, handed
// through the container's narrow path parameter unchanged.
voidpf ZCALLBACK OpenFileUtf16(voidpf opaque, const char *path, int mode);

// Position routines that reach the container's whole 32-bit range.
long ZCALLBACK TellFile4GiB(voidpf opaque, voidpf stream);
long ZCALLBACK SeekFile4GiB(voidpf opaque, voidpf stream, uLong offset, int origin);

// The container's C-stream routines with OpenFileUtf16 as the open member and
// the position routines above.
zlib_filefunc_def Utf16FileFunctions();

// Container calls taking a UTF-16 path.
zipFile CreateArchiveUtf16(const wchar_t *path);
unzFile OpenArchiveUtf16(const wchar_t *path);
