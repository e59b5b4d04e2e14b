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

// The table reads `file`; only read-only opens succeed, and only once at a time.
zlib_filefunc_def MemoryFileFunctions(MemoryFile &file);

// unzOpen2 over the buffer; null when the container refuses it.
unzFile OpenMemoryArchive(MemoryFile &file);

}  // namespace fuzz
