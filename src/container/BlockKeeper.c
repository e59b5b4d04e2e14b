/*
 * Recycles heap blocks by exact size through two unordered tables in the keeper. Take moves a
 * matching block from the kept table to the live one, or asks malloc. Give looks the address up
 * among the live blocks to learn its size, then keeps or frees it.
 */
#include "container/BlockKeeper.h"

#include <stdlib.h>

void *BlockKeeper_Take(BlockKeeper *keeper, size_t bytes) {
    void *block = NULL;
    for (unsigned i = 0; i < keeper->keptCount; ++i) {
        if (keeper->keptSize[i] != bytes) continue;
        block = keeper->kept[i];
        --keeper->keptCount;
        /* The last slot fills the gap, as order carries no meaning: with A, B, C kept, taking A
           leaves C, B. */
        keeper->kept[i] = keeper->kept[keeper->keptCount];
        keeper->keptSize[i] = keeper->keptSize[keeper->keptCount];
        break;
    }
    /* malloc(0) may answer null, which callers would take for failure, so an empty request gets
       one byte while its recorded size stays 0. */
    if (!block) block = malloc(bytes ? bytes : 1);
    /* A block the table has no room for is simply freed when given back. */
    if (block && keeper->liveCount < BLOCK_KEEPER_SLOTS) {
        keeper->live[keeper->liveCount] = block;
        keeper->liveSize[keeper->liveCount] = bytes;
        ++keeper->liveCount;
    }
    return block;
}

void BlockKeeper_Give(BlockKeeper *keeper, void *address) {
    if (!address) return;
    for (unsigned i = 0; i < keeper->liveCount; ++i) {
        if (keeper->live[i] != address) continue;
        size_t bytes = keeper->liveSize[i];
        --keeper->liveCount;
        keeper->live[i] = keeper->live[keeper->liveCount];
        keeper->liveSize[i] = keeper->liveSize[keeper->liveCount];
        if (keeper->keptCount < BLOCK_KEEPER_SLOTS) {
            keeper->kept[keeper->keptCount] = address;
            keeper->keptSize[keeper->keptCount] = bytes;
            ++keeper->keptCount;
            return;
        }
        break;
    }
    free(address);
}

void BlockKeeper_Release(BlockKeeper *keeper) {
    for (unsigned i = 0; i < keeper->keptCount; ++i) free(keeper->kept[i]);
    keeper->keptCount = 0;
}
