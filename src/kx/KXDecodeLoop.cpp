#include "kx/KXDecodeLoop.h"

#include <cstdlib>

#include "Lzma2Dec.h"
#include "kx/KXFormat.h"

namespace KX {

namespace {

void *AllocFromHeap(ISzAllocPtr, size_t size) { return size ? std::malloc(size) : nullptr; }
void FreeToHeap(ISzAllocPtr, void *address) { std::free(address); }
const ISzAlloc kHeapAllocator = {AllocFromHeap, FreeToHeap};

// The decoder state with its probability tables, freed on every path.
class Decoder {
public:
    explicit Decoder(const ISzAlloc *memory) : memory_(memory) { Lzma2Dec_Construct(&state_); }
    ~Decoder() { Lzma2Dec_FreeProbs(&state_, memory_); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    bool allocate(uint8_t propertyByte) {
        return Lzma2Dec_AllocateProbs(&state_, propertyByte, memory_) == SZ_OK;
    }
    void start(uint8_t *dictionary, uint32_t size) {
        state_.decoder.dic = dictionary;
        state_.decoder.dicBufSize = size;
        Lzma2Dec_Init(&state_);
    }
    CLzma2Dec &state() { return state_; }

private:
    const ISzAlloc *memory_;
    CLzma2Dec state_;
};

// The input chunk, given back on every path.
class Chunk {
public:
    explicit Chunk(const ISzAlloc *memory)
        : memory_(memory), bytes_(static_cast<uint8_t *>(ISzAlloc_Alloc(memory, kChunkBytes))) {}
    ~Chunk() { ISzAlloc_Free(memory_, bytes_); }
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;
    uint8_t *get() const { return bytes_; }

private:
    const ISzAlloc *memory_;
    uint8_t *bytes_;
};

}  // namespace

DecodeResult DecodeEntryData(uint8_t propertyByte, uint8_t *output, uint32_t outputSize,
                             const DecodeCallbacks &callbacks, const ISzAlloc *memory) {
    if (propertyByte > kHighestPropertyByte) return {DecodeOutcome::InvalidProperty, 0};

    if (!memory) memory = &kHeapAllocator;
    Chunk chunk(memory);
    Decoder decoder(memory);
    if (!chunk.get() || !decoder.allocate(propertyByte)) return {DecodeOutcome::OutOfMemory, 0};
    decoder.start(output, outputSize);
    CLzma2Dec &state = decoder.state();

    uint32_t outputCount = 0;
    uint32_t reported = 0;
    bool endMarkSeen = false;
    for (;;) {
        int n = callbacks.readChunk(callbacks.context, chunk.get(), kChunkBytes);
        if (n < 0) return {DecodeOutcome::ReadError, outputCount};
        if (n == 0)
            return {endMarkSeen ? DecodeOutcome::Complete : DecodeOutcome::MissingEndMark,
                    outputCount};

        SizeT positionBefore = state.decoder.dicPos;
        SizeT consumed = static_cast<SizeT>(n);
        ELzmaStatus status;
        // Input left unconsumed in the chunk is not offered again: after the
        // end byte it is ignored, anywhere else the next pass fails.
        if (Lzma2Dec_DecodeToDic(&state, outputSize, chunk.get(), &consumed, LZMA_FINISH_END,
                                 &status) != SZ_OK)
            return {DecodeOutcome::DataError, outputCount};

        // Bytes since the latest dictionary reset: the file's length only while
        // the stream has reset its dictionary in its first chunk alone. A later
        // reset would make it fall behind the buffer position, so the entry
        // fails as soon as the two differ.
        outputCount = state.decoder.processedPos;
        if (outputCount != state.decoder.dicPos)
            return {DecodeOutcome::LaterDictionaryReset, outputCount};
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) endMarkSeen = true;
        if (consumed == 0 && state.decoder.dicPos == positionBefore)
            return {DecodeOutcome::NoProgress, outputCount};

        int answer = callbacks.reportProgress(callbacks.context, outputCount - reported);
        reported = outputCount;
        if (answer != 0) return {DecodeOutcome::Stopped, outputCount};
    }
}

}  // namespace KX
