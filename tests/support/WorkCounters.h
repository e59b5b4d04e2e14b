// What the library's workers have done in this process: results made ahead
// and used at their turns, workers neither parked nor ended, and extracted
// files finished on a thread of their own. The library
// keeps an export for its own tests, by ordinal only (no name, in no header,
// in no import library), so that hosts see nothing of it.
#pragma once

#include <windows.h>

#include "TestSupport.h"

namespace test {

struct WorkCounters {
    long takenAhead = -1;
    long busyWorkers = -1;
    long finishedAside = -1;
};

const WORD kWorkCountersOrdinal = 64;

inline WorkCounters ReadWorkCounters() {
    typedef void(__cdecl * Read)(long *, long *, long *);
    WorkCounters counters;
    Read read = ProcAddress<Read>(Dll().module, MAKEINTRESOURCEA(kWorkCountersOrdinal));
    if (read) read(&counters.takenAhead, &counters.busyWorkers, &counters.finishedAside);
    return counters;
}

// Waits until every worker has parked or ended (they went as far ahead as
// their window and budgets let them), within a bound long enough for any
// machine: whether they did.
inline bool WaitForIdleWorkers() {
    for (int waited = 0; waited < 120000; waited += 2) {
        if (ReadWorkCounters().busyWorkers == 0) return true;
        Sleep(2);
    }
    return false;
}

// What the LZMA2 encoders of this process have done (the DLL's ordinal 65):
// source bytes consumed, ever; the sizes of the inputs begun, each corrected
// at its end to what it consumed; encodings running now; and their time,
// summed over them. At rest (no encoding running) total equals consumed.
struct EncoderCounters {
    unsigned long long consumed = 0;
    unsigned long long total = 0;
    long running = -1;
    unsigned long long busyMilliseconds = 0;
    bool read = false;
};

const WORD kEncoderCountersOrdinal = 65;

inline EncoderCounters ReadEncoderCounters() {
    typedef void(__cdecl * Read)(unsigned long long *, unsigned long long *, long *, unsigned long long *);
    EncoderCounters counters;
    Read read = ProcAddress<Read>(Dll().module, MAKEINTRESOURCEA(kEncoderCountersOrdinal));
    if (!read) return counters;
    read(&counters.consumed, &counters.total, &counters.running, &counters.busyMilliseconds);
    counters.read = true;
    return counters;
}

}  // namespace test
