// The LZMA SDK's small allocations (coder state, probability tables, fixed
// buffers) drawn from a keeper of heap blocks, so that a writer or an
// extractor going through many small files commits them once rather than for
// every file. Used on one thread at a time.
#pragma once

#include "7zTypes.h"
#include "container/BlockKeeper.h"

namespace KX {

class KeptHeapBlocks {
public:
    KeptHeapBlocks();
    ~KeptHeapBlocks();
    KeptHeapBlocks(const KeptHeapBlocks &) = delete;
    KeptHeapBlocks &operator=(const KeptHeapBlocks &) = delete;

    // The SDK allocator over the kept blocks.
    const ISzAlloc *allocator() const { return &vt_; }
    // Frees the blocks kept; blocks still handed out stay their holders'.
    void release() { BlockKeeper_Release(&keeper_); }

    unsigned keptCount() const { return keeper_.keptCount; }
    unsigned liveCount() const { return keeper_.liveCount; }

private:
    static void *Alloc(ISzAllocPtr self, size_t size);
    static void Free(ISzAllocPtr self, void *address);

    ISzAlloc vt_;  // first member: the SDK hands it back to Alloc and Free
    BlockKeeper keeper_;
};

}  // namespace KX
