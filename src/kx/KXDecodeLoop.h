// Decoding the LZMA2 stream of one KX entry through a window of bounded size.
// No system calls: the entry's data comes in through a callback, the decoded
// bytes and the progress go out through others, so the loop runs the same over
// a ZIP container or a plain buffer.
//
// The window is the decoder's dictionary: it holds at most the room the size
// text gives (declared size plus slack) and at most the dictionary the property
// byte declares (16 MiB for the archives our writer makes). A file that fits
// the window is decoded whole and handed to `writeOutput` once, after its data
// has run out; a longer one is handed over a window at a time as it wraps, so
// memory stays flat whatever the file's length.
#pragma once

#include <cstddef>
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
    // The next decoded bytes, in order; false stops the decoding. Null: the
    // decoded bytes are dropped (the caller only wants the verdict).
    bool (*writeOutput)(void *context, const uint8_t *data, size_t length);
};

enum class DecodeOutcome {
    Complete,           // the end byte was reached and the data then ended
    InvalidProperty,    // property byte above 40: the decoder is never run
    OutOfMemory,        // the decoder's tables, the input chunk or the window could not be had
    ReadError,          // the data source reported an error
    DataError,          // the decoder rejected the stream
    PastRoom,           // the stream decodes to more than the room its size text gives
    LaterDictionaryReset,  // the stream resets its dictionary after its first chunk
    NoProgress,         // a pass neither consumed input nor produced output
    Stopped,            // the progress callback answered non-zero
    MissingEndMark,     // the data ended before the stream's end byte
    WriteError,         // writeOutput refused the decoded bytes
};

struct DecodeResult {
    DecodeOutcome outcome;
    uint64_t outputCount;   // bytes decoded
    uint64_t writtenCount;  // bytes handed to writeOutput and accepted
};

// The window's full size for a stream of `dictionarySize` in `room` bytes:
// no larger than either, since a stream never looks back further than its
// dictionary and never runs past its room.
uint64_t WindowSize(uint32_t dictionarySize, uint64_t room);

// The window starts at this size at most and grows, by doubling, to its full
// size only as the output needs it, so a huge size text over a small payload
// costs no huge allocation.
const size_t kFirstWindowBytes = size_t(1) << 24;
size_t NextWindowCapacity(size_t capacity, uint64_t windowSize);

// Decodes the stream that follows `propertyByte`, allowing at most `room`
// bytes of output. The decoder's tables and the input chunk come from
// `memory`, or from the heap when it is null; the window from the heap.
DecodeResult DecodeEntryData(uint8_t propertyByte, uint64_t room, const DecodeCallbacks &callbacks,
                             const ISzAlloc *memory = nullptr);

}  // namespace KX
