// Binding of the ZIP container library to UTF-16 archive paths.
#pragma once

#include <cstddef>

#include "ioapi.h"
#include "unzip.h"
#include "zip.h"

// Open routine of the file-function table: `path` points at UTF-16 text, handed
// through the container's narrow path parameter unchanged. The stream it gives
// is a buffered archive stream (util/ArchiveStream.h), which the table's other
// routines expect.
voidpf ZCALLBACK OpenFileUtf16(voidpf opaque, const char *path, int mode);

// Position routines that reach the container's whole 32-bit range.
long ZCALLBACK TellFile4GiB(voidpf opaque, voidpf stream);
long ZCALLBACK SeekFile4GiB(voidpf opaque, voidpf stream, uLong offset, int origin);

// The file-function table: OpenFileUtf16, the position routines above, and
// read, write, close and error routines of the buffered archive stream.
zlib_filefunc_def Utf16FileFunctions();

// Container calls taking a UTF-16 path.
zipFile CreateArchiveUtf16(const wchar_t *path);
// Opens an archive for reading. An archive without entries is one end record
// at offset 0, where the container's search for that record never looks;
// such a file is opened all the same, as an archive that counts no entries.
unzFile OpenArchiveUtf16(const wchar_t *path);

// Whether `bytes` are exactly one end-of-central-directory record with its
// comment: signature, disk numbers 0, no entries, an empty central directory
// at offset 0, and a comment length that reaches the end.
const size_t kEndRecordBytes = 22;
bool IsLoneEndRecord(const unsigned char *bytes, size_t size);
