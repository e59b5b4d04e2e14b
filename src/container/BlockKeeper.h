/* Heap blocks kept from one use to the next.
 *
 * A codec's state is a handful of blocks of fixed sizes, allocated when a
 * stream starts and freed when it ends. Wine's heap takes the pages of large
 * freed blocks back and commits them again on the next request, which costs
 * tens of microseconds a stream. A keeper hands a freed block out again for a
 * request of the same size, so a run over many small files commits them once.
 * One keeper serves one thread at a time. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLOCK_KEEPER_SLOTS 8

typedef struct BlockKeeper {
    void *live[BLOCK_KEEPER_SLOTS]; /* handed out, with their sizes */
    size_t liveSize[BLOCK_KEEPER_SLOTS];
    unsigned liveCount;
    void *kept[BLOCK_KEEPER_SLOTS]; /* given back, for the next request */
    size_t keptSize[BLOCK_KEEPER_SLOTS];
    unsigned keptCount;
} BlockKeeper;

/* A block of `bytes` bytes: a kept one of that size, or a new one from the
 * heap; null when the heap has none. */
void *BlockKeeper_Take(BlockKeeper *keeper, size_t bytes);

/* Gives a block back: kept when it was handed out by `keeper` and a slot is
 * free, freed otherwise. Null is ignored. */
void BlockKeeper_Give(BlockKeeper *keeper, void *address);

/* Frees the blocks kept; blocks still handed out stay their holders'. */
void BlockKeeper_Release(BlockKeeper *keeper);

#ifdef __cplusplus
}
#endif
