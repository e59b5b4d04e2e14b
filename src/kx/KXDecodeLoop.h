// Decoding the LZMA2 stream of one KX entry into memory. No system calls: the
// entry's data comes in through a callback and progress goes out through
// another, so the loop runs the same over a ZIP container or a plain buffer.
#pragma once

#include <cstdint>

#include "7zTypes.h"

namespace KX {

struct DecodeCallbacks {
    void *context;
    // Up to `capacity` bytes of the entry's remaining data into `buffer`: the
    // count delivered, 0 once the data is exhausted, negative on an error.
    int (*readChunk)(void *context, uint8_t *buffer, uint32_t capacity);
    // Once per pass that decoded without error, with the bytes decoded in that
    // pass (possibly 0). A non-zero answer stops the decoding.
    int (*reportProgress)(void *context, uint32_t byteCount);
};

enum class DecodeOutcome {
    Complete,           // the end byte was reached and the data then ended
    InvalidProperty,    // property byte above 40: the decoder is never run
    OutOfMemory,        // the decoder's tables or the input chunk could not be had
    ReadError,          // the data source reported an error
    DataError,          // the decoder rejected the stream, or it outgrew the buffer
    LaterDictionaryReset,  // the stream resets its dictionary after its first chunk
    NoProgress,         // a pass neither consumed input nor produced output
    Stopped,            // the progress callback answered non-zero
    MissingEndMark,     // the data ended before the stream's end byte
};

struct DecodeResult {
    DecodeOutcome outcome;
    uint32_t outputCount;  // bytes decoded from offset 0 of the output buffer
};

// Decodes the stream that follows `propertyByte` into `output`, which serves as
// the decoder's dictionary and must hold the whole file; nothing is written
// beyond `outputSize` bytes. The decoder's tables and the input chunk come
// from `memory`, or from the heap when it is null.
DecodeResult DecodeEntryData(uint8_t propertyByte, uint8_t *output, uint32_t outputSize,
                             const DecodeCallbacks &callbacks, const ISzAlloc *memory = nullptr);

}  // namespace KX
