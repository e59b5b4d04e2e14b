// The writer's copy loop: a source read in chunks into the open entry, one
// progress report per chunk. Reading, writing and reporting come in as
// callables so the loop's rules can be checked without files.
#pragma once

namespace SourceCopy {

const unsigned kChunkBytes = 65536;
const int kFailed = -1;  // a failed read, or the callback stopped the copy

// read(buffer, capacity, got) -> bool: false when the read failed; got 0 ends the data.
// write(buffer, length) -> int: the container's status, 0 when the chunk was taken.
// report(length) -> int: the callback's answer; non-zero stops the copy.
// Returns the entry status: 0 when the whole source was copied.
template <class Read, class Write, class Report>
int CopyChunks(char *buffer, Read read, Write write, Report report) {
    for (;;) {
        unsigned got = 0;
        // A failed read must not pass for the end of the file: the entry would
        // be short and still count as written.
        if (!read(buffer, kChunkBytes, got)) return kFailed;
        if (got == 0) return 0;
        int status = write(buffer, got);
        if (report(got) != 0) return kFailed;
        if (status != 0) return status;
    }
}

}  // namespace SourceCopy
