// A minizip file-function table over a byte buffer, so that archives from the
// fuzzer's input are read through the same container code as on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ioapi.h"
#include "unzip.h"

namespace fuzz {

struct MemoryFile {
    const uint8_t *data;
    size_t size;
    size_t position;
    bool failed;  // a seek or read outside the buffer
};

// The table reads `file`; only read-only opens succeed, and only once at a
// time. It is the container's 64-bit form, as the library's reading table is.
zlib_filefunc64_def MemoryFileFunctions(MemoryFile &file);

// The buffer opened as the extractors open an archive (container/ArchiveOpening.h);
// null when the container refuses it.
unzFile OpenMemoryArchive(MemoryFile &file);

}  // namespace fuzz
