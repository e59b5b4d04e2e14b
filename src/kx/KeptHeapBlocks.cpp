#include "kx/KeptHeapBlocks.h"

#include <type_traits>

namespace KX {

KeptHeapBlocks::KeptHeapBlocks() : vt_(), keeper_() {
    static_assert(std::is_standard_layout<KeptHeapBlocks>::value, "vt_ must be found at the object's address");
    vt_.Alloc = Alloc;
    vt_.Free = Free;
}

// Blocks still handed out are their coder's to free; every coder is destroyed
// before the blocks it draws on.
KeptHeapBlocks::~KeptHeapBlocks() { release(); }

void *KeptHeapBlocks::Alloc(ISzAllocPtr self, size_t size) {
    if (size == 0) return nullptr;
    KeptHeapBlocks *blocks = reinterpret_cast<KeptHeapBlocks *>(const_cast<ISzAlloc *>(self));
    return BlockKeeper_Take(&blocks->keeper_, size);
}

void KeptHeapBlocks::Free(ISzAllocPtr self, void *address) {
    KeptHeapBlocks *blocks = reinterpret_cast<KeptHeapBlocks *>(const_cast<ISzAlloc *>(self));
    BlockKeeper_Give(&blocks->keeper_, address);
}

}  // namespace KX
