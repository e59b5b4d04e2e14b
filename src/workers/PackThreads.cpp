/*
 * Settles how many workers a packing call may have and keeps the process-wide tally of those
 * granted. The host's count and the tally are globals written with interlocked operations, so
 * concurrent calls share them without a lock. Each successful TakeWorker must be matched by one
 * ReturnWorker, also when the thread could not be created, or the tally stays too high for later
 * calls.
 */
#include "workers/PackThreads.h"

#include <windows.h>

namespace PackThreads {

namespace {

volatile LONG workersInUse = 0;
volatile LONG hostCount = 0;  // 0: the host set none

unsigned ProcessDefault() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    return DefaultCount(process);
}

}  // namespace

unsigned DefaultCount(unsigned long long affinityMask) {
    unsigned count = 0;
    // Each round clears the lowest set bit: 1011 becomes 1010, 1000, then 0, giving 3.
    for (; affinityMask; affinityMask &= affinityMask - 1) ++count;
    if (count == 0) return 1;
    return count < kMostWorkers ? count : kMostWorkers;
}

unsigned ParseSetting(const std::wstring &text, unsigned fallback) {
    // Nine digits at most, so the largest value, 999999999, fits an unsigned without overflow.
    if (text.empty() || text.size() > 9) return fallback;
    unsigned value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return fallback;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value == 0) return fallback;
    return value < kMostWorkers ? value : kMostWorkers;
}

unsigned SetHostCount(unsigned count) {
    LONG value = static_cast<LONG>(count < kMostWorkers ? count : kMostWorkers);
    return static_cast<unsigned>(InterlockedExchange(&hostCount, value));
}

unsigned ForThisCall() {
    LONG host = hostCount;
    if (host > 0) return static_cast<unsigned>(host);
    unsigned fallback = ProcessDefault();
    wchar_t buffer[32];
    DWORD length = GetEnvironmentVariableW(L"DADEZ_THREADS", buffer, 32);
    if (length == 0 || length >= 32) return fallback;
    return ParseSetting(std::wstring(buffer, length), fallback);
}

bool TakeWorker(unsigned callCount) {
    unsigned limit = ProcessDefault();
    if (callCount > limit) limit = callCount;
    for (;;) {
        LONG now = workersInUse;
        if (now < 0 || static_cast<unsigned>(now) >= limit) return false;
        // Fails when another thread changed the tally since it was read; the loop then checks the
        // limit again.
        if (InterlockedCompareExchange(&workersInUse, now + 1, now) == now) return true;
    }
}

void ReturnWorker() { InterlockedDecrement(&workersInUse); }

unsigned WorkersInUse() {
    LONG now = workersInUse;
    return now > 0 ? static_cast<unsigned>(now) : 0u;
}

}  // namespace PackThreads
