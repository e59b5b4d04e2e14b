// The LZMA2 file encoder: one source stream becomes the data of a KX entry, the
// dictionary property byte followed by one single-block LZMA2 stream that ends
// with its end byte. The work is done by the LZMA SDK's LZMA2 encoder.
#pragma once

#include <windows.h>

#include <cstdint>

#include "7zFile.h"
#include "7zTypes.h"
#include "Lzma2Enc.h"
#include "kx/EncoderMemory.h"

namespace KX {

// The size to pass when the input's length is not known: the encoder then works
// with the whole 16 MiB dictionary and two match-finder threads.
const uint64_t kUnknownSize = ~uint64_t(0);

// Below this input size the match finder runs on the caller's thread: starting
// the two worker threads of the multi-threaded one, with their buffers, costs
// more than the parallel search gives back (crossing near 64-128 KiB, measured
// under Wine on two cores).
const uint64_t kTwoThreadsFrom = 128u << 10;

// With packing workers busy on other files, the cores are taken: a second
// match-finder thread then only adds its start and its hand-overs, and is
// kept for inputs from this size on, which may be left running alone. The
// match finder finds the same matches on one thread as on two, so the stream
// is the same either way.
const uint64_t kTwoThreadsBesideWorkers = 8u << 20;

// Every encoder setting in one place. Those that shape the format are fixed:
// lc 3, lp 0, pb 2, one block, so that only the first chunk resets the
// dictionary, and the property byte written is always that of the 16 MiB
// dictionary (24). The others (level 5, normal parser, bt4 match finder, 32
// fast bytes, thread count) shape only speed and size and may be tuned here.
// Given the input's expected size, the dictionary (and with it the window and
// the match finder's tables) shrinks to fit an input smaller than 16 MiB, which
// finds the same matches, since none can reach farther back than the input's
// start; a decoder working with the declared 16 MiB decodes such a stream to
// the same bytes. A small input also gets a single match-finder thread.
// `besideWorkers`: the encoder runs beside other packing workers.
CLzma2EncProps EncoderProps(uint64_t expectedSize = kUnknownSize, bool besideWorkers = false);

// The encoder's allocators: the C heap for its objects and small buffers, and
// whole committed pages from VirtualAlloc for the window and match-finder tables.
const ISzAlloc *HeapAllocator();
const ISzAlloc *BigBlockAllocator();

// An input stream that counts the bytes it handed to the encoder, so the size
// text states what was really compressed, and passes on each request sized by
// ReadRequestSize. Read on the match finder's hashing thread (or on the
// caller's, for a small input); the count is complete once EncodeLzma2Stream
// has returned.
struct CountingInStream {
    ISeqInStream vt;
    ISeqInStreamPtr source;
    uint64_t expected;
    uint64_t delivered;
    uint64_t limit;  // the stream ends after this many bytes (kUnknownSize: at the source's end)
};
void InitCountingInStream(CountingInStream &stream, ISeqInStreamPtr source,
                          uint64_t expectedSize = kUnknownSize, uint64_t limit = kUnknownSize);

// Reads of the source ask for at least this much and at most the larger bound.
const uint32_t kSmallestRead = 64u << 10;
const uint32_t kLargestRead = 1u << 20;

// How much to ask the source for when the encoder wants `wanted` bytes and
// `delivered` of an expected `expected` have come: the bytes still expected,
// kept within kSmallestRead and kLargestRead, never more than wanted. The
// encoder asks for all the room in its window (megabytes, even for a file of a
// few kilobytes), and Wine makes every page of a read's buffer present before
// reading, so an oversized request costs more than the read itself.
size_t ReadRequestSize(size_t wanted, uint64_t expected, uint64_t delivered);

// The SDK's Win32 file streams over handles the caller owns and closes; every
// ReadFile and WriteFile is for at most 4 MiB.
void InitFileInStream(CFileSeqInStream &stream, HANDLE file);
void InitFileOutStream(CFileOutStream &stream, HANDLE file);

// Writes the property byte, then encodes `input` to its end onto `output`.
// True when both were written completely; neither stream is closed here.
// `expectedSize` only tunes the encoder (see EncoderProps): an input that turns
// out longer is still encoded completely and correctly. The big blocks come
// from `memory` when given (kept there for the next call), else fresh from the
// big-block allocator.
// `progress`, when given, can end the encoding early (with false) by answering
// an error. Every encoding counts in the process's encoder counter
// (kx/EncoderCounter) while it runs.
bool EncodeLzma2Stream(ISeqInStreamPtr input, ISeqOutStreamPtr output,
                       uint64_t expectedSize = kUnknownSize, EncoderMemory *memory = nullptr,
                       ICompressProgressPtr progress = nullptr, bool besideWorkers = false);

// EncodeLzma2Stream from one open file to another, with the source's present
// size as the expected size; `sourceBytes` is the count of source bytes the
// encoder read.
bool EncodeFile(HANDLE source, HANDLE target, uint64_t &sourceBytes,
                EncoderMemory *memory = nullptr);

// The same onto any output stream. `expectedSize`: the source's size when
// the caller knows it already, else it is asked of the handle; `limit`: no
// more than this many bytes are read (kUnknownSize: the source to its end).
bool EncodeFileTo(HANDLE source, ISeqOutStreamPtr output, uint64_t &sourceBytes,
                  EncoderMemory *memory = nullptr, ICompressProgressPtr progress = nullptr,
                  bool besideWorkers = false, uint64_t expectedSize = kUnknownSize,
                  uint64_t limit = kUnknownSize);

// An input stream over bytes in memory.
struct MemoryInStream {
    ISeqInStream vt;
    const Byte *data;
    size_t size;
    size_t at;
};
void InitMemoryInStream(MemoryInStream &stream, const void *data, size_t size);

// A generous estimate of what an encoder for an input of `expectedSize` bytes
// commits (window, match-finder tables, the worker threads' buffers), to
// bound how many run at once.
size_t EncoderMemoryEstimate(uint64_t expectedSize, bool besideWorkers = false);

}  // namespace KX
