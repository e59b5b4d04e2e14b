// Whether every write to the archive itself went through. Once one fails (a
// full disk, a lost volume), no later entry and no central directory can be
// written, so a writer stops its walk there and the archive is not finished.
#pragma once

#include <windows.h>

struct ArchiveWrites {
    bool failed = false;
    DWORD error = 0;  // the system's code for the first failure; 0 when it gave none

    // Keeps the first failure only: later ones follow from it.
    void fail(DWORD code) {
        if (failed) return;
        failed = true;
        error = code;
    }
};
