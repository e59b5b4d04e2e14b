#include "kx/EncoderMemory.h"

#include <windows.h>

#include <type_traits>

namespace KX {

namespace {

void *CommitPages(size_t size) { return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE); }
void ReleasePages(void *address) { VirtualFree(address, 0, MEM_RELEASE); }

}  // namespace

bool KeepFreedBlock(size_t size, size_t keptCount, size_t keptBytes) {
    return KeepFreedBlock(size, keptCount, keptBytes, kKeptBytes);
}

bool KeepFreedBlock(size_t size, size_t keptCount, size_t keptBytes, size_t limitBytes) {
    return keptCount < kKeptBlocks && size <= limitBytes && keptBytes <= limitBytes - size;
}

int PickKeptBlock(const size_t *sizes, size_t count, size_t wanted) {
    int best = -1;
    for (size_t i = 0; i < count; ++i) {
        bool fits = sizes[i] >= wanted && sizes[i] / 2 <= wanted;
        if (fits && (best < 0 || sizes[i] < sizes[best])) best = static_cast<int>(i);
    }
    return best;
}

EncoderMemory::EncoderMemory(size_t keptLimit)
    : vt_(), live_(), liveCount_(0), kept_(), keptCount_(0), keptBytes_(0),
      keptLimit_(keptLimit < kKeptBytes ? keptLimit : kKeptBytes) {
    static_assert(std::is_standard_layout<EncoderMemory>::value, "vt_ must be found at the object's address");
    vt_.Alloc = Alloc;
    vt_.Free = Free;
}

// Blocks still handed out are the encoder's to free; every encoder is destroyed
// before the memory it draws on.
EncoderMemory::~EncoderMemory() { release(); }

void EncoderMemory::release() {
    for (size_t i = 0; i < keptCount_; ++i) ReleasePages(kept_[i].address);
    keptCount_ = 0;
    keptBytes_ = 0;
    smallBlocks_.release();
}

void *EncoderMemory::Alloc(ISzAllocPtr self, size_t size) {
    return reinterpret_cast<EncoderMemory *>(const_cast<ISzAlloc *>(self))->allocate(size);
}

void EncoderMemory::Free(ISzAllocPtr self, void *address) {
    reinterpret_cast<EncoderMemory *>(const_cast<ISzAlloc *>(self))->giveBack(address);
}

void *EncoderMemory::allocate(size_t size) {
    if (size == 0) return nullptr;
    // A block too large to keep is a large encoder's: what is kept would only
    // add to its peak.
    if (size > keptLimit_) release();

    size_t sizes[kKeptBlocks];
    for (size_t i = 0; i < keptCount_; ++i) sizes[i] = kept_[i].size;
    int pick = PickKeptBlock(sizes, keptCount_, size);
    Block block = {nullptr, size};
    if (pick >= 0 && liveCount_ < kTracked) {
        block = kept_[pick];
        kept_[pick] = kept_[--keptCount_];
        keptBytes_ -= block.size;
    } else {
        block.address = CommitPages(size);
        if (!block.address) {
            // Whatever is kept may be what the system lacks.
            release();
            block.address = CommitPages(size);
        }
        if (!block.address) return nullptr;
    }
    // An untracked block (the table is full) is simply released when freed.
    if (liveCount_ < kTracked) live_[liveCount_++] = block;
    return block.address;
}

void EncoderMemory::giveBack(void *address) {
    if (!address) return;
    for (size_t i = 0; i < liveCount_; ++i) {
        if (live_[i].address != address) continue;
        Block block = live_[i];
        live_[i] = live_[--liveCount_];
        if (KeepFreedBlock(block.size, keptCount_, keptBytes_, keptLimit_)) {
            kept_[keptCount_++] = block;
            keptBytes_ += block.size;
        } else {
            ReleasePages(address);
        }
        return;
    }
    ReleasePages(address);
}

}  // namespace KX
