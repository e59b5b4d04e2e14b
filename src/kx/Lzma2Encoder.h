// The LZMA2 file encoder: one source stream becomes the data of a KX entry, the
// dictionary property byte followed by one single-block LZMA2 stream that ends
// with its end byte. The work is done by the LZMA SDK's LZMA2 encoder.
#pragma once

#include <windows.h>

#include <cstdint>

#include "7zFile.h"
#include "7zTypes.h"
#include "Lzma2Enc.h"

namespace KX {

// Every encoder setting in one place. Those that shape the format are fixed:
// a 16 MiB dictionary (property byte 24), lc 3, lp 0, pb 2, one block, so that
// only the first chunk resets the dictionary. The others (level 5, normal
// parser, bt4 match finder on two threads, 32 fast bytes) shape only speed and
// size and may be tuned here.
CLzma2EncProps EncoderProps();

// The encoder's allocators: the C heap for its objects and small buffers, and
// whole committed pages from VirtualAlloc for the window and match-finder tables.
const ISzAlloc *HeapAllocator();
const ISzAlloc *BigBlockAllocator();

// An input stream that counts the bytes it handed to the encoder, so the size
// text states what was really compressed. Read on the match finder's thread;
// the count is complete once EncodeLzma2Stream has returned.
struct CountingInStream {
    ISeqInStream vt;
    ISeqInStreamPtr source;
    uint64_t delivered;
};
void InitCountingInStream(CountingInStream &stream, ISeqInStreamPtr source);

// The SDK's Win32 file streams over handles the caller owns and closes; every
// ReadFile and WriteFile is for at most 4 MiB.
void InitFileInStream(CFileSeqInStream &stream, HANDLE file);
void InitFileOutStream(CFileOutStream &stream, HANDLE file);

// Writes the property byte, then encodes `input` to its end onto `output`.
// True when both were written completely; neither stream is closed here.
bool EncodeLzma2Stream(ISeqInStreamPtr input, ISeqOutStreamPtr output);

// EncodeLzma2Stream from one open file to another; `sourceBytes` is the count
// of source bytes the encoder read.
bool EncodeFile(HANDLE source, HANDLE target, uint64_t &sourceBytes);

}  // namespace KX
