// Opening an archive for reading through any file-function table: the
// container's own open; for an archive whose end record lies further from the
// end than the container's search reaches (a comment of 65,513 bytes or more)
// the same open over a view of the file that ends with that record; and for
// an archive without entries (a lone end record at offset 0, where the
// container's search for that record never looks), the same record handed to
// it from memory. The library's UTF-16 binding, the command line's survey and
// the fuzz targets all open archives here. Container calls only, no system
// calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ioapi.h"
#include "unzip.h"

// unzOpen2_64 over `functions` with `path` (handed to their open routine as
// it is); null when the container refuses the file, also where its end
// record is, and it is no lone end record. The table is the container's 64-bit form: reading an entry's
// extra field steps back in the file, which the 32-bit form cannot express.
unzFile OpenArchiveWith(const zlib_filefunc64_def &functions, const void *path);

// The offsets a reading table takes: those of the container's 32-bit form (up
// to 0xFFFFFFFF, from any origin) and, from the current position, a step
// back, which the container hands through the unsigned parameter as a
// negative number. `step` is the offset as a signed number; false for any
// other offset, which the table refuses.
bool ReadingSeekOffset(ZPOS64_T offset, int origin, int64_t &step);

// Whether `bytes` are exactly one end-of-central-directory record with its
// comment: signature, disk numbers 0, no entries, an empty central directory
// at offset 0, and a comment length that reaches the end.
const size_t kEndRecordBytes = 22;
bool IsLoneEndRecord(const unsigned char *bytes, size_t size);

// The end record of a file found in its last bytes, wherever a comment puts
// it: the record nearest the end whose comment length reaches exactly the
// file's end. `tail` holds the file's last `tailLength` bytes (all of them
// when the file is shorter than kEndSearchBytes), `fileSize` is the file's
// length; `position` is the record's offset in the file.
const size_t kEndSearchBytes = kEndRecordBytes + 0xFFFF;
bool LocateEndRecord(const unsigned char *tail, size_t tailLength, uint64_t fileSize, uint64_t &position);
