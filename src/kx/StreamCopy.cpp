#include "kx/StreamCopy.h"

#include <cstdlib>
#include <memory>

#include "kx/KXFormat.h"

namespace KX {

namespace {
struct FreeDeleter {
    void operator()(uint8_t *block) const { std::free(block); }
};
}  // namespace

int CopyIntoEntry(const CopyCallbacks &callbacks) {
    std::unique_ptr<uint8_t, FreeDeleter> chunk(static_cast<uint8_t *>(std::malloc(kChunkBytes)));
    if (!chunk) return kCopyNoMemory;
    for (;;) {
        uint32_t got = 0;
        // A failed read must not pass for the end of the data: the entry would
        // be short and still count as written.
        if (!callbacks.read(callbacks.context, chunk.get(), kChunkBytes, got)) return kCopyReadFailed;
        if (got == 0) return 0;
        int status = callbacks.write(callbacks.context, chunk.get(), got);
        if (callbacks.report(callbacks.context, got) != 0) return kCopyStopped;
        if (status != 0) return status;
    }
}

}  // namespace KX
