#include "kx/Lzma2Encoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kx/EncoderCounter.h"
#include "kx/KXFormat.h"

namespace KX {

namespace {

void *AllocFromHeap(ISzAllocPtr, size_t size) { return size ? std::malloc(size) : nullptr; }
void FreeToHeap(ISzAllocPtr, void *address) { std::free(address); }

void *AllocPages(ISzAllocPtr, size_t size) {
    return size ? VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE) : nullptr;
}
void FreePages(ISzAllocPtr, void *address) {
    if (address) VirtualFree(address, 0, MEM_RELEASE);
}

const ISzAlloc kHeapAllocator = {AllocFromHeap, FreeToHeap};
const ISzAlloc kBigBlockAllocator = {AllocPages, FreePages};

SRes CountingRead(ISeqInStreamPtr self, void *buffer, size_t *size) {
    CountingInStream *stream = reinterpret_cast<CountingInStream *>(const_cast<ISeqInStream *>(self));
    *size = ReadRequestSize(*size, stream->expected, stream->delivered);
    if (stream->limit != kUnknownSize && *size > stream->limit - stream->delivered)
        *size = static_cast<size_t>(stream->limit - stream->delivered);
    if (*size == 0) return SZ_OK;
    SRes result = stream->source->Read(stream->source, buffer, size);
    stream->delivered += *size;
    return result;
}

struct EncoderDeleter {
    void operator()(CLzma2Enc *encoder) const { Lzma2Enc_Destroy(encoder); }
};
using Encoder = std::unique_ptr<CLzma2Enc, EncoderDeleter>;

bool WriteAll(ISeqOutStreamPtr output, const Byte *data, size_t size) {
    while (size != 0) {
        size_t asked = size < 0x80000000u ? size : 0x80000000u;
        size_t written = output->Write(output, data, asked);
        if (written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// The encoder's progress, called on the encoding thread once per LZMA2
// chunk with the source bytes consumed so far: counted for the process's
// encoder counter, then passed on to the caller's progress (which may end
// the encoding).
struct CountedProgress {
    ICompressProgress vt;
    EncoderCounter::Encoding *encoding;
    ICompressProgressPtr next;
};

SRes CountProgress(ICompressProgressPtr self, UInt64 inSize, UInt64 outSize) {
    const CountedProgress *progress = reinterpret_cast<const CountedProgress *>(self);
    progress->encoding->consumedSoFar(inSize);
    return progress->next ? progress->next->Progress(progress->next, inSize, outSize) : SZ_OK;
}

}  // namespace

CLzma2EncProps EncoderProps(uint64_t expectedSize, bool besideWorkers) {
    CLzma2EncProps props;
    Lzma2EncProps_Init(&props);
    CLzmaEncProps &lzma = props.lzmaProps;
    lzma.level = 5;
    // This SDK derives 32 MiB from level 5 on a 32-bit build; the format's
    // dictionary is 16 MiB, so it is given explicitly.
    lzma.dictSize = kDictionarySize;
    // The SDK shrinks the dictionary to an expected size below it (to no less
    // than 4 KiB); the property byte is written from the format's constant.
    lzma.reduceSize = expectedSize;
    lzma.lc = 3;
    lzma.lp = 0;
    lzma.pb = 2;
    lzma.writeEndMark = 0;
    // The bt4 match finder on two worker threads, or on the caller's thread
    // alone for a small input.
    int threads = expectedSize < (besideWorkers ? kTwoThreadsBesideWorkers : kTwoThreadsFrom) ? 1 : 2;
    lzma.numThreads = threads;
    // One solid block on one block thread: the dictionary is reset only once.
    props.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
    props.numBlockThreads_Reduced = 1;
    props.numBlockThreads_Max = 1;
    props.numTotalThreads = threads;
    Lzma2EncProps_Normalize(&props);
    return props;
}

const ISzAlloc *HeapAllocator() { return &kHeapAllocator; }
const ISzAlloc *BigBlockAllocator() { return &kBigBlockAllocator; }

void InitCountingInStream(CountingInStream &stream, ISeqInStreamPtr source, uint64_t expectedSize,
                          uint64_t limit) {
    stream.vt.Read = CountingRead;
    stream.source = source;
    stream.expected = expectedSize;
    stream.delivered = 0;
    stream.limit = limit;
}

size_t ReadRequestSize(size_t wanted, uint64_t expected, uint64_t delivered) {
    uint64_t left = expected > delivered ? expected - delivered : 0;
    uint64_t asked = left < kSmallestRead ? kSmallestRead : left > kLargestRead ? kLargestRead : left;
    return wanted < asked ? wanted : static_cast<size_t>(asked);
}

namespace {

SRes ReadMemory(ISeqInStreamPtr self, void *buffer, size_t *size) {
    MemoryInStream *stream = reinterpret_cast<MemoryInStream *>(const_cast<ISeqInStream *>(self));
    size_t left = stream->size - stream->at;
    if (*size > left) *size = left;
    if (*size) std::memcpy(buffer, stream->data + stream->at, *size);
    stream->at += *size;
    return SZ_OK;
}

}  // namespace

void InitMemoryInStream(MemoryInStream &stream, const void *data, size_t size) {
    stream.vt.Read = ReadMemory;
    stream.data = static_cast<const Byte *>(data);
    stream.size = size;
    stream.at = 0;
}

void InitFileInStream(CFileSeqInStream &stream, HANDLE file) {
    FileSeqInStream_CreateVTable(&stream);
    File_Construct(&stream.file);
    stream.file.handle = file;
    stream.wres = 0;
}

void InitFileOutStream(CFileOutStream &stream, HANDLE file) {
    FileOutStream_CreateVTable(&stream);
    File_Construct(&stream.file);
    stream.file.handle = file;
    stream.wres = 0;
}

bool EncodeLzma2Stream(ISeqInStreamPtr input, ISeqOutStreamPtr output, uint64_t expectedSize,
                       EncoderMemory *memory, ICompressProgressPtr progress, bool besideWorkers) {
    CLzma2EncProps props = EncoderProps(expectedSize, besideWorkers);
    // A reader sizes its dictionary from the property byte, so the encoder must
    // never look farther back than the byte declares.
    if (props.lzmaProps.dictSize > kDictionarySize) return false;
    Encoder encoder(memory ? Lzma2Enc_Create(memory->smallAllocator(), memory->allocator())
                           : Lzma2Enc_Create(&kHeapAllocator, &kBigBlockAllocator));
    if (!encoder) return false;
    if (Lzma2Enc_SetProps(encoder.get(), &props) != SZ_OK) return false;
    // Sizes the match finder's hash table to the input as well.
    Lzma2Enc_SetDataSize(encoder.get(), expectedSize);
    // The format's byte, whatever smaller dictionary the SDK would declare.
    Byte property = PropertyByteFor(kDictionarySize);
    if (!WriteAll(output, &property, 1)) return false;
    EncoderCounter::Encoding counted(expectedSize == kUnknownSize ? 0 : expectedSize);
    CountedProgress counting = {{CountProgress}, &counted, progress};
    return Lzma2Enc_Encode2(encoder.get(), output, nullptr, nullptr, input, nullptr, 0, &counting.vt) ==
           SZ_OK;
}

bool EncodeFile(HANDLE source, HANDLE target, uint64_t &sourceBytes, EncoderMemory *memory) {
    CFileOutStream fileOut;
    InitFileOutStream(fileOut, target);
    return EncodeFileTo(source, &fileOut.vt, sourceBytes, memory);
}

bool EncodeFileTo(HANDLE source, ISeqOutStreamPtr output, uint64_t &sourceBytes,
                  EncoderMemory *memory, ICompressProgressPtr progress, bool besideWorkers, uint64_t expectedSize,
                  uint64_t limit) {
    // The size now, from the handle that is read, unless the caller has it;
    // should the file change, the encoder still reads it to its end.
    LARGE_INTEGER size;
    if (expectedSize == kUnknownSize && GetFileSizeEx(source, &size)) expectedSize = static_cast<uint64_t>(size.QuadPart);
    CFileSeqInStream fileIn;
    InitFileInStream(fileIn, source);
    CountingInStream counted;
    InitCountingInStream(counted, &fileIn.vt, expectedSize, limit);
    bool encoded = EncodeLzma2Stream(&counted.vt, output, expectedSize, memory, progress, besideWorkers);
    sourceBytes = counted.delivered;
    return encoded;
}

size_t EncoderMemoryEstimate(uint64_t expectedSize, bool besideWorkers) {
    CLzma2EncProps props = EncoderProps(expectedSize, besideWorkers);
    size_t dictionary = props.lzmaProps.dictSize;
    // bt4: the window (a little more than the dictionary), two 4-byte links
    // per position and a hash table of up to half the dictionary's positions,
    // with a floor of about 4 MiB (the smallest hash table and window, and
    // the coder's own state) whatever the input; the multi-threaded match
    // finder adds its buffers. Measured over the SDK's allocations: 3.9 MiB
    // for a few kilobytes, 13.6 MiB for 1 MiB, 184.6 MiB for the whole 16 MiB
    // dictionary, 191.7 MiB with two match-finder threads.
    size_t perEncoder = dictionary / 4 * 45 + (4u << 20);
    if (props.lzmaProps.numThreads > 1) perEncoder += 7u << 20;
    return perEncoder;
}

}  // namespace KX
