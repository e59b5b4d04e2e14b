#include "container/DeflateMemory.h"

#include <stdint.h>

#include <zlib.h>

static __thread BlockKeeper *installed;

BlockKeeper *DeflateKeeper_Install(BlockKeeper *keeper) {
    BlockKeeper *before = installed;
    installed = keeper;
    return before;
}

static voidpf KeeperAlloc(voidpf opaque, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
    return BlockKeeper_Take((BlockKeeper *)opaque, (size_t)items * size);
}

static void KeeperFree(voidpf opaque, voidpf address) { BlockKeeper_Give((BlockKeeper *)opaque, address); }

/* The container's deflateInit2 (its zip.c is compiled with deflateInit2_
 * renamed to this): the stream is given the installed keeper's routines. The
 * compressed bytes do not depend on where the blocks come from. */
int DadezContainerDeflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel,
                                int strategy, const char *version, int streamSize) {
    if (installed && stream && !stream->zalloc && !stream->zfree) {
        stream->zalloc = KeeperAlloc;
        stream->zfree = KeeperFree;
        stream->opaque = installed;
    }
    return deflateInit2_(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}
