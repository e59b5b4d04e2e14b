// How many worker threads a packing call may use, and the process-wide budget
// of workers that concurrent calls share.
#pragma once

#include <cstddef>
#include <string>

namespace PackThreads {

// At most this many workers, for one call and for the whole process.
const unsigned kMostWorkers = 16;

// The workers a call uses by default: one per processor in `affinityMask`,
// at most kMostWorkers; at least 1.
unsigned DefaultCount(unsigned long long affinityMask);

// The count a DADEZ_THREADS value asks for: a decimal number from 1 to
// kMostWorkers (larger ones are cut to it); anything else (empty, not a
// number, 0, negative) gives `fallback`.
unsigned ParseSetting(const std::wstring &text, unsigned fallback);

// The count for a call starting now: the host's count when it set one, else
// DADEZ_THREADS when it is set and valid, else the default for the process's
// affinity mask. 1 means the calling thread does all the work, with no
// workers.
unsigned ForThisCall();

// The host's count for the calls of the process that start from now on: 1
// to kMostWorkers (larger ones are cut to it), or 0 to give the choice back
// to DADEZ_THREADS and the default. Returns the count set before (0: none).
unsigned SetHostCount(unsigned count);

// The process-wide budget. A call asks for one worker at a time; it gets it
// while fewer than max(DefaultCount, the call's own count) workers of all
// calls are running. Every worker granted is handed back when it ends.
bool TakeWorker(unsigned callCount);
void ReturnWorker();
// Workers granted and not yet handed back, across the process.
unsigned WorkersInUse();

}  // namespace PackThreads
