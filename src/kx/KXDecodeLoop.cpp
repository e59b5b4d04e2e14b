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
    void start(uint8_t *dictionary, size_t size) {
        state_.decoder.dic = dictionary;
        state_.decoder.dicBufSize = size;
        Lzma2Dec_Init(&state_);
    }
    // The window moved or grew; what it holds is unchanged.
    void moveWindow(uint8_t *dictionary, size_t size) {
        state_.decoder.dic = dictionary;
        state_.decoder.dicBufSize = size;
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

// The output window, grown in place (its bytes kept) and freed on every path.
class Window {
public:
    Window() = default;
    ~Window() { std::free(bytes_); }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
    bool resize(size_t capacity) {
        void *grown = std::realloc(bytes_, capacity);
        if (!grown) return false;
        bytes_ = static_cast<uint8_t *>(grown);
        capacity_ = capacity;
        return true;
    }
    uint8_t *get() const { return bytes_; }
    size_t capacity() const { return capacity_; }

private:
    uint8_t *bytes_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace

uint64_t WindowSize(uint32_t dictionarySize, uint64_t room) {
    return room < dictionarySize ? room : dictionarySize;
}

size_t NextWindowCapacity(size_t capacity, uint64_t windowSize) {
    uint64_t next = capacity == 0 ? kFirstWindowBytes : uint64_t(capacity) * 2;
    if (next > windowSize) next = windowSize;
    if (next > SIZE_MAX) next = SIZE_MAX;
    return static_cast<size_t>(next);
}

DecodeResult DecodeEntryData(uint8_t propertyByte, uint64_t room, const DecodeCallbacks &callbacks,
                             const ISzAlloc *memory) {
    uint32_t dictionarySize = 0;
    if (!DeclaredDictionarySize(propertyByte, dictionarySize))
        return {DecodeOutcome::InvalidProperty, 0, 0};
    const uint64_t windowSize = WindowSize(dictionarySize, room);

    if (!memory) memory = &kHeapAllocator;
    Chunk chunk(memory);
    Decoder decoder(memory);
    Window window;
    if (!chunk.get() || !decoder.allocate(propertyByte) ||
        !window.resize(NextWindowCapacity(0, windowSize)))
        return {DecodeOutcome::OutOfMemory, 0, 0};
    decoder.start(window.get(), window.capacity());
    CLzma2Dec &state = decoder.state();

    uint64_t total = 0;    // bytes decoded
    uint64_t written = 0;  // bytes handed over
    size_t pending = 0;    // window position from which the bytes are not handed over yet
    bool endMarkSeen = false;
    auto result = [&](DecodeOutcome outcome) { return DecodeResult{outcome, total, written}; };
    auto handOver = [&](size_t end) {
        size_t length = end - pending;
        if (length && callbacks.writeOutput &&
            !callbacks.writeOutput(callbacks.context, window.get() + pending, length))
            return false;
        written += length;
        pending = end;
        return true;
    };

    for (;;) {
        int n = callbacks.readChunk(callbacks.context, chunk.get(), kChunkBytes);
        if (n < 0) return result(DecodeOutcome::ReadError);
        if (n == 0) {
            if (!endMarkSeen) return result(DecodeOutcome::MissingEndMark);
            if (!handOver(state.decoder.dicPos)) return result(DecodeOutcome::WriteError);
            return result(DecodeOutcome::Complete);
        }

        // One pass: the whole chunk, through as many windows as it fills.
        // Input left unconsumed after the end byte is ignored.
        const uint64_t passStart = total;
        size_t offset = 0;
        while (!endMarkSeen) {
            if (state.decoder.dicPos == window.capacity() && total < room) {
                if (window.capacity() < windowSize) {
                    if (!window.resize(NextWindowCapacity(window.capacity(), windowSize)))
                        return result(DecodeOutcome::OutOfMemory);
                    decoder.moveWindow(window.get(), window.capacity());
                } else {
                    if (!handOver(window.capacity())) return result(DecodeOutcome::WriteError);
                    state.decoder.dicPos = 0;
                    pending = 0;
                }
            }
            // Up to the room's end the stream must finish there or fail; up to
            // the window's end it may simply go on after the window wraps.
            const SizeT positionBefore = state.decoder.dicPos;
            const uint64_t roomLeft = room - total;
            const bool limitIsRoom = roomLeft <= window.capacity() - positionBefore;
            const SizeT limit = limitIsRoom ? positionBefore + static_cast<SizeT>(roomLeft)
                                            : window.capacity();
            SizeT consumed = static_cast<SizeT>(n) - offset;
            ELzmaStatus status;
            SRes code = Lzma2Dec_DecodeToDic(&state, limit, chunk.get() + offset, &consumed,
                                             limitIsRoom ? LZMA_FINISH_END : LZMA_FINISH_ANY,
                                             &status);
            offset += consumed;
            total += state.decoder.dicPos - positionBefore;
            if (code != SZ_OK)
                return result(limitIsRoom && state.decoder.dicPos == limit ? DecodeOutcome::PastRoom
                                                                           : DecodeOutcome::DataError);

            // Bytes since the latest dictionary reset: the file's length only
            // while the stream has reset its dictionary in its first chunk
            // alone, so the entry fails as soon as the two differ.
            if (state.decoder.processedPos != static_cast<UInt32>(total))
                return result(DecodeOutcome::LaterDictionaryReset);
            if (consumed == 0 && state.decoder.dicPos == positionBefore)
                return result(DecodeOutcome::NoProgress);
            if (status == LZMA_STATUS_FINISHED_WITH_MARK) endMarkSeen = true;
            if (offset == static_cast<size_t>(n)) break;
            // Input is left only when the window is full; anything else
            // would not move on.
            if (!endMarkSeen && state.decoder.dicPos != window.capacity())
                return result(DecodeOutcome::NoProgress);
        }
        if (endMarkSeen && offset == 0) return result(DecodeOutcome::NoProgress);

        int answer = callbacks.reportProgress(callbacks.context, static_cast<uint32_t>(total - passStart));
        if (answer != 0) return result(DecodeOutcome::Stopped);
    }
}

}  // namespace KX
