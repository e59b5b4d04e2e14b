/*
 * Recycles the memory blocks of deflate streams, so that packing many files does not allocate the
 * same sizes anew. The init wrapper points a stream at the thread's installed keeper; KeeperAlloc
 * then serves from the kept table or malloc and notes the block as live, and KeeperFree moves it
 * back to kept. Streams must end before their keeper is released or goes away, as they hold a
 * pointer to it.
 */
#include "util/DeflateMemory.h"

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

static __thread DeflateKeeper *installed;

DeflateKeeper *DeflateKeeper_Install(DeflateKeeper *keeper) {
    DeflateKeeper *before = installed;
    installed = keeper;
    return before;
}

/* Frees the kept blocks alone; live ones still belong to their streams. */
void DeflateKeeper_Release(DeflateKeeper *keeper) {
    for (unsigned i = 0; i < keeper->keptCount; ++i) free(keeper->kept[i]);
    keeper->keptCount = 0;
}

static voidpf KeeperAlloc(voidpf opaque, uInt items, uInt size) {
    DeflateKeeper *keeper = (DeflateKeeper *)opaque;
    /* Guards the product below: with a 32-bit size_t, 65,536 items of 65,536 bytes would wrap to
       0. */
    if (size != 0 && items > (size_t)-1 / size) return Z_NULL;
    size_t bytes = (size_t)items * size;
    void *block = NULL;
    for (unsigned i = 0; i < keeper->keptCount; ++i) {
        if (keeper->keptSize[i] != bytes) continue;
        block = keeper->kept[i];
        /* The last entry fills the gap: taking index 0 of 3 moves entry 2 there and leaves 2. */
        --keeper->keptCount;
        keeper->kept[i] = keeper->kept[keeper->keptCount];
        keeper->keptSize[i] = keeper->keptSize[keeper->keptCount];
        break;
    }
    /* malloc(0) may return NULL, which zlib would take for exhausted memory. */
    if (!block) block = malloc(bytes ? bytes : 1);
    /* A block the table has no room for is simply freed when given back. */
    if (block && keeper->liveCount < DEFLATE_KEEPER_BLOCKS) {
        keeper->live[keeper->liveCount] = block;
        keeper->liveSize[keeper->liveCount] = bytes;
        ++keeper->liveCount;
    }
    return block;
}

static void KeeperFree(voidpf opaque, voidpf address) {
    DeflateKeeper *keeper = (DeflateKeeper *)opaque;
    for (unsigned i = 0; i < keeper->liveCount; ++i) {
        if (keeper->live[i] != address) continue;
        size_t bytes = keeper->liveSize[i];
        --keeper->liveCount;
        keeper->live[i] = keeper->live[keeper->liveCount];
        keeper->liveSize[i] = keeper->liveSize[keeper->liveCount];
        if (keeper->keptCount < DEFLATE_KEEPER_BLOCKS) {
            keeper->kept[keeper->keptCount] = address;
            keeper->keptSize[keeper->keptCount] = bytes;
            ++keeper->keptCount;
            return;
        }
        break;
    }
    /* Reached by blocks that were not tracked and by those the kept table has no room for. */
    free(address);
}

/* The container's deflateInit2 (its zip.c is compiled with deflateInit2_
 * renamed to this): the stream is given the installed keeper's routines. The
 * compressed bytes do not depend on where the blocks come from. */
int DadezContainerDeflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel,
                                int strategy, const char *version, int streamSize) {
    /* A stream that brings its own allocator keeps it, as its blocks must go back to the matching
       free routine. */
    if (installed && stream && !stream->zalloc && !stream->zfree) {
        stream->zalloc = KeeperAlloc;
        stream->zfree = KeeperFree;
        stream->opaque = installed;
    }
    return deflateInit2_(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}
