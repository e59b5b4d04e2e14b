// Owners for Win32 handles and heap blocks, so every exit path releases them.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <memory>

namespace Handles {

// Both INVALID_HANDLE_VALUE and null count as empty, since CreateFileW reports failure with the
// first and many other calls with the second.
class File {
public:
    File() = default;
    explicit File(HANDLE handle) : handle_(handle) {}
    ~File() { close(); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    File(File &&other) noexcept : handle_(other.release()) {}
    File &operator=(File &&other) noexcept {
        // release() empties the source before reset() closes the old handle, so the two objects
        // never own one handle together.
        if (this != &other) reset(other.release());
        return *this;
    }

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        close();
        handle_ = handle;
    }
    // An empty owner counts as closed. The handle is forgotten even when CloseHandle fails, so the
    // destructor cannot close it again.
    bool close() {
        if (!valid()) return true;
        BOOL ok = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Search handles need FindClose, not CloseHandle, hence a separate owner.
class Find {
public:
    explicit Find(HANDLE handle) : handle_(handle) {}
    ~Find() {
        if (valid()) FindClose(handle_);
    }
    Find(const Find &) = delete;
    Find &operator=(const Find &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};

// A C-heap block; null when the allocation failed.
template <class T> using HeapBlock = std::unique_ptr<T[], FreeDeleter>;

// The block is uninitialised and no constructors run. The division catches a size that would wrap:
// with a 32-bit size_t and two-byte units, 0x80000000 units would come to 0 bytes.
template <class T> HeapBlock<T> AllocateBlock(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return HeapBlock<T>();
    return HeapBlock<T>(static_cast<T *>(std::malloc(count * sizeof(T))));
}

}  // namespace Handles
