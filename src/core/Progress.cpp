/*
 * Fills a progress record and passes it to its callback, which InitialRecord presets so that
 * reports need no null check.
 */
#include "core/Progress.h"

namespace Progress {

// InterpretFirstAnswer reads 0 as Handle, so by default no item is skipped.
int __cdecl DefaultCallback(ProgressRecord *) { return 0; }

ProgressRecord InitialRecord() {
    ProgressRecord record = {};
    record.callback = DefaultCallback;
    return record;
}

void Attach(ProgressRecord &record, ProgressCallback callback, void *context) {
    // A null callback drops its context too, leaving the earlier pair together.
    if (!callback) return;
    record.callback = callback;
    record.context = context;
}

int ReportItem(ProgressRecord &record, int stage, const wchar_t *name, const wchar_t *path) {
    record.stage = stage;
    record.byteCount = 0;
    record.itemName = name;
    record.itemPath = path;
    int answer = record.callback(&record);
    record.itemName = nullptr;
    record.itemPath = nullptr;
    return answer;
}

int ReportData(ProgressRecord &record, unsigned int byteCount) {
    record.byteCount = byteCount;
    record.itemName = nullptr;
    record.itemPath = nullptr;
    return record.callback(&record);
}

}  // namespace Progress
