// The progress record every handler owns, and the small steps of reporting.
#pragma once

#include "dadez.h"

namespace Progress {

// What the answer to an item's first report asks for.
enum class FirstAnswer { Handle, SkipAsFailure, SkipAsSuccess };

inline FirstAnswer InterpretFirstAnswer(int answer) {
    if (answer == 1) return FirstAnswer::SkipAsFailure;
    if (answer == 2) return FirstAnswer::SkipAsSuccess;
    return FirstAnswer::Handle;
}

int __cdecl DefaultCallback(ProgressRecord *record);

// A record in its initial state: zeros, nulls and the default callback.
ProgressRecord InitialRecord();

// Attaches the caller's callback and context; a null callback keeps the defaults.
void Attach(ProgressRecord &record, ProgressCallback callback, void *context);

// Stage 1 or 3 report: texts set for the call and cleared after it.
int ReportItem(ProgressRecord &record, int stage, const wchar_t *name, const wchar_t *path);

// Stage 2 report with the texts null; `stage` is set once by BeginData.
inline void BeginData(ProgressRecord &record) { record.stage = 2; }
int ReportData(ProgressRecord &record, unsigned int byteCount);

}  // namespace Progress
