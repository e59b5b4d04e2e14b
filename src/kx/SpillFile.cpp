#include "kx/SpillFile.h"

namespace KX {

namespace {

OVERLAPPED At(uint64_t offset) {
    // On a handle opened for synchronous access the call still waits; the
    // offset only says where, so several threads may write at once.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

bool SpillFile::append(const void *data, size_t size, uint64_t &offset) {
    if (size == 0 || size > 0xFFFFFFFFu) return false;
    AcquireSRWLockExclusive(&lock_);
    if (!unusable_ && file_.handle() == INVALID_HANDLE_VALUE && !file_.create()) unusable_ = true;
    bool usable = !unusable_ && end_ <= capacity_ && size <= capacity_ - end_;
    offset = end_;
    if (usable) {
        end_ += size;
        live_ += size;
    }
    ReleaseSRWLockExclusive(&lock_);
    if (!usable) return false;
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    bool ok = WriteFile(file_.handle(), data, static_cast<DWORD>(size), &written, &at) && written == size;
    if (!ok) giveBack(size);
    return ok;
}

void SpillFile::giveBack(size_t size) {
    AcquireSRWLockExclusive(&lock_);
    live_ -= size < live_ ? size : live_;
    if (live_ == 0) end_ = 0;
    ReleaseSRWLockExclusive(&lock_);
}

bool SpillFile::read(uint64_t offset, void *buffer, uint32_t capacity, uint32_t &got) {
    OVERLAPPED at = At(offset);
    DWORD read = 0;
    bool ok = ReadFile(file_.handle(), buffer, capacity, &read, &at) != FALSE;
    got = read;
    return ok;
}

}  // namespace KX
