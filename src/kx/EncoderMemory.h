// The encoder's memory, kept by one writer from one file to the next: its big
// blocks (window and match-finder tables) as committed pages while they are
// small, and its small ones (coder state, probabilities, output buffer) as
// heap blocks of the sizes it asks for again.
// A fresh block costs a page fault for every page the encoder touches, and the
// match finder clears its hash tables whole, so for a file of a few kilobytes
// new pages were most of the encoding time under Wine. Blocks that would make
// the kept total large are returned to the system at once, and everything kept
// is returned when the owner goes away.
#pragma once

#include <cstddef>

#include "7zTypes.h"
#include "kx/KeptHeapBlocks.h"

namespace KX {

// At most this many blocks, of at most this many bytes together, are kept.
const size_t kKeptBlocks = 4;
const size_t kKeptBytes = 16u << 20;

// Whether a block of `size` bytes is kept when freed, with `keptCount` blocks
// of `keptBytes` bytes already kept.
bool KeepFreedBlock(size_t size, size_t keptCount, size_t keptBytes);
// The same with a limit of `limitBytes` kept instead of kKeptBytes.
bool KeepFreedBlock(size_t size, size_t keptCount, size_t keptBytes, size_t limitBytes);

// The kept block to hand out for a request of `wanted` bytes: the smallest of
// `sizes` that holds it without being more than twice as large; -1 when none.
int PickKeptBlock(const size_t *sizes, size_t count, size_t wanted);

// Used by one encoder at a time, on the thread that creates and destroys it
// (the SDK allocates and frees its big blocks there, never on its workers).
class EncoderMemory {
public:
    // Keeps at most `keptLimit` bytes (kKeptBytes at most); a packing worker,
    // one of several, keeps less.
    explicit EncoderMemory(size_t keptLimit = kKeptBytes);
    ~EncoderMemory();
    EncoderMemory(const EncoderMemory &) = delete;
    EncoderMemory &operator=(const EncoderMemory &) = delete;

    // The SDK allocator for the big blocks, over this pool.
    const ISzAlloc *allocator() const { return &vt_; }
    // The SDK allocator for the small blocks.
    const ISzAlloc *smallAllocator() const { return smallBlocks_.allocator(); }
    // Returns every kept block to the system.
    void release();

    size_t keptCount() const { return keptCount_; }
    const KeptHeapBlocks &smallBlocks() const { return smallBlocks_; }

private:
    struct Block {
        void *address;
        size_t size;
    };
    static void *Alloc(ISzAllocPtr self, size_t size);
    static void Free(ISzAllocPtr self, void *address);
    void *allocate(size_t size);
    void giveBack(void *address);  // kept for the next encoder, or returned to the system

    ISzAlloc vt_;  // first member: the SDK hands it back to Alloc and Free
    // Blocks handed out (their sizes are needed when they come back) and kept.
    static const size_t kTracked = 16;
    Block live_[kTracked];
    size_t liveCount_;
    Block kept_[kKeptBlocks];
    size_t keptCount_;
    size_t keptBytes_;
    size_t keptLimit_;
    KeptHeapBlocks smallBlocks_;
};

}  // namespace KX
