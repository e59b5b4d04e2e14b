// What a host sees of one call, in order, as lines of text, and the answers it
// gives: the tests that run a call with several thread counts compare these
// lines, and every line says when it came on another thread than the caller's.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace test {

// " [other thread]" when called on another thread than `caller`, else nothing.
inline std::string ThreadMark(DWORD caller) { return GetCurrentThreadId() == caller ? "" : " [other thread]"; }

// "report STAGE BYTES NAME PATH" for a progress report, "-" for a null text.
inline std::string ReportLine(const ProgressRecord &record) {
    return "report " + std::to_string(record.stage) + " " + std::to_string(record.byteCount) + " " +
           Narrow(record.itemName ? record.itemName : L"-") + " " + Narrow(record.itemPath ? record.itemPath : L"-");
}

// The answers a host gives by file name (the name without its folders): a
// stop or a skip at a file's stage-1 report, a stop at the n-th stage-2
// report of a file.
struct ScriptedAnswers {
    std::vector<std::pair<std::wstring, int>> firstAnswers;
    std::vector<std::pair<std::wstring, int>> stopAtChunk;
    std::wstring current;  // the file of the last stage-1 report
    int chunks = 0;        // its stage-2 reports so far

    // The answer to `record`; a stage-1 report makes its file the current one.
    int answer(const ProgressRecord &record) {
        int reply = DADEZ_PROGRESS_CONTINUE;
        if (record.stage == DADEZ_STAGE_START) {
            current = BaseName(record.itemName ? record.itemName : L"");
            chunks = 0;
            for (const auto &rule : firstAnswers)
                if (rule.first == current) reply = rule.second;
        } else if (record.stage == DADEZ_STAGE_DATA) {
            ++chunks;
            for (const auto &rule : stopAtChunk)
                if (rule.first == current && rule.second == chunks) reply = DADEZ_PROGRESS_STOP;
        }
        return reply;
    }
};

// Where ObservingLogger writes: the lines of the call being observed and the
// thread that made it; no lines, no writing.
struct ObservedLog {
    DWORD caller = 0;
    std::vector<std::string> *lines = nullptr;
};

inline ObservedLog &Observing() {
    static ObservedLog log;
    return log;
}

// A log callback that adds each record, formatted, as a "log" line.
inline void __cdecl ObservingLogger(int level, const wchar_t *module, const wchar_t *tag, const wchar_t *,
                                    const wchar_t *, const wchar_t *format, ...) {
    const ObservedLog &log = Observing();
    if (!log.lines) return;
    va_list args;
    va_start(args, format);
    std::wstring text = FormatRecord(format, args);
    va_end(args);
    log.lines->push_back("log " + std::to_string(level) + " " + Narrow(module) + " " + Narrow(tag) + " " +
                         Narrow(text) + ThreadMark(log.caller));
}

// Records go to `lines` for the life of the object (ObservingLogger installed
// as the callback), then back to RecordingCallback.
class ObservingRecords {
public:
    ObservingRecords(DWORD caller, std::vector<std::string> &lines) {
        Observing() = {caller, &lines};
        Dll().setLogger(ObservingLogger, nullptr);
    }
    ~ObservingRecords() {
        Dll().setLogger(RecordingCallback, nullptr);
        Observing() = {};
    }
    ObservingRecords(const ObservingRecords &) = delete;
    ObservingRecords &operator=(const ObservingRecords &) = delete;
};

}  // namespace test
