#include "kx/EncoderCounter.h"

#include <windows.h>

namespace EncoderCounter {

namespace {

// `consumed` moves on the encoders' threads by interlocked adds alone; the
// rest changes only when an encoding begins or ends, under the lock, which a
// reader shares so that it sees them together.
volatile LONG64 consumed = 0;
SRWLOCK lock = SRWLOCK_INIT;
uint64_t total = 0;
long running = 0;
uint64_t startTicks = 0;     // summed over the running encodings
uint64_t finishedTicks = 0;  // the ended encodings' time

}  // namespace

Counts Read() {
    Counts counts;
    AcquireSRWLockShared(&lock);
    counts.consumed = static_cast<uint64_t>(InterlockedCompareExchange64(&consumed, 0, 0));
    counts.total = total;
    counts.running = running;
    counts.busyMilliseconds = finishedTicks + static_cast<uint64_t>(running) * GetTickCount64() - startTicks;
    ReleaseSRWLockShared(&lock);
    // An input that grew while it was read is consumed beyond its size.
    if (counts.total < counts.consumed) counts.total = counts.consumed;
    return counts;
}

Encoding::Encoding(uint64_t expectedSize) : expected_(expectedSize), startTick_(GetTickCount64()) {
    AcquireSRWLockExclusive(&lock);
    total += expected_;
    ++running;
    startTicks += startTick_;
    ReleaseSRWLockExclusive(&lock);
}

Encoding::~Encoding() {
    uint64_t now = GetTickCount64();
    AcquireSRWLockExclusive(&lock);
    total = total - expected_ + counted_;
    --running;
    startTicks -= startTick_;
    finishedTicks += now - startTick_;
    ReleaseSRWLockExclusive(&lock);
}

void Encoding::consumedSoFar(uint64_t bytes) {
    if (bytes <= counted_) return;
    InterlockedExchangeAdd64(&consumed, static_cast<LONG64>(bytes - counted_));
    counted_ = bytes;
}

}  // namespace EncoderCounter
