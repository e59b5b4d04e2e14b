/* Memory for the container's deflate streams, kept from one entry to the next.
 *
 * The container starts a deflate stream for every entry it writes and ends it
 * when the entry closes: about 270 KiB in five blocks, which the heap takes
 * back and commits again for the next entry (under Wine some 80 microseconds
 * an entry, most of a small file's cost). While a keeper is installed on a
 * thread, the streams the container starts there draw their blocks from it
 * and give them back to it, so an archive of many files commits them once.
 * Compiled into the container's library; the writer installs a keeper for its
 * own life. */
#pragma once

#include "container/BlockKeeper.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs `keeper` (or none, with null) for the streams that start on this
 * thread from now on; gives the one installed before. A stream keeps the
 * keeper it started with, which must outlive it. */
BlockKeeper *DeflateKeeper_Install(BlockKeeper *keeper);

#ifdef __cplusplus
}
#endif
