// Copying a file's compressed stream (held in memory or in its temporary file)
// into its archive entry, chunk by chunk, with one progress report per chunk.
// No system calls: reading, writing and reporting come in as callbacks.
#pragma once

#include <cstdint>

namespace KX {

struct CopyCallbacks {
    void *context;
    // Up to `capacity` bytes into `buffer`; false when the read failed.
    // `got` = 0 with true is the end of the data.
    bool (*read)(void *context, uint8_t *buffer, uint32_t capacity, uint32_t &got);
    // Writes one chunk into the entry; the container's status, 0 when taken.
    int (*write)(void *context, const uint8_t *data, uint32_t length);
    // Reports a written chunk; a non-zero answer stops the copy.
    int (*report)(void *context, uint32_t length);
};

const int kCopyReadFailed = -100;   // the temporary file could not be read
const int kCopyStopped = -1;        // the progress callback stopped the copy
const int kCopyNoMemory = -101;     // no chunk buffer

// Copies until the data ends, a read or write fails, or the callback stops it.
// Returns the entry status: 0 when everything was copied.
int CopyIntoEntry(const CopyCallbacks &callbacks);

}  // namespace KX
