// What the encoder probes share: the SDK's stream interfaces over memory, an
// input read from a buffer and an output that only counts.
#pragma once

#include <algorithm>
#include <cstring>

#include "7zTypes.h"

namespace probe {

struct MemoryIn {
    ISeqInStream vt;
    const unsigned char *data;
    size_t left;
};

inline SRes ReadMemory(ISeqInStreamPtr p, void *buf, size_t *size) {
    MemoryIn *in = reinterpret_cast<MemoryIn *>(const_cast<ISeqInStream *>(p));
    size_t n = std::min(*size, in->left);
    std::memcpy(buf, in->data, n);
    in->data += n;
    in->left -= n;
    *size = n;
    return SZ_OK;
}

struct CountingOut {
    ISeqOutStream vt;
    size_t written;
};

inline size_t WriteCounting(ISeqOutStreamPtr p, const void *, size_t size) {
    reinterpret_cast<CountingOut *>(const_cast<ISeqOutStream *>(p))->written += size;
    return size;
}

}  // namespace probe
