// What a host sees of one call, in order, as lines of text: the tests that run
// a call with several thread counts compare these lines, and every line says
// when it came on another thread than the caller's.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace test {

// " [other thread]" when called on another thread than `caller`, else nothing.
inline std::string ThreadMark(DWORD caller) { return GetCurrentThreadId() == caller ? "" : " [other thread]"; }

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
