// One temporary file for the streams of a walk that wait far ahead of their
// turns: workers append them, the writer reads each back at its offset when
// its turn comes. One file for all saves the creation and deletion of a file
// per stream, which under Wine cost more than the writer's whole entry.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "kx/TemporaryFile.h"

namespace KX {

class SpillFile {
public:
    // Holds at most `capacity` bytes: appends beyond it are refused (the
    // stream stays in memory, within the workers' memory budget). Room given
    // back by every stream in the file is used again from its start.
    explicit SpillFile(uint64_t capacity = ~uint64_t(0)) : capacity_(capacity) {}
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // Appends `size` bytes and gives where they start; false when they could
    // not be written (no temporary file, a full disk), and then they are
    // still the caller's to keep. Any thread.
    bool append(const void *data, size_t size, uint64_t &offset);
    // A stream appended there is no longer needed. Any thread.
    void giveBack(size_t size);
    // Reads up to `capacity` bytes from `offset`.
    bool read(uint64_t offset, void *buffer, uint32_t capacity, uint32_t &got);

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    TemporaryFile file_;  // created by the first append
    bool unusable_ = false;
    uint64_t capacity_;
    uint64_t end_ = 0;
    uint64_t live_ = 0;  // bytes of streams still needed
};

}  // namespace KX
