// Diagnostic records: the three logger slots and the two routes that read them.
// Records are never formatted here; the receiver gets the format and the
// arguments as they are. Arguments that take work to make (the system error
// text, the last error code) are given as markers and produced only once a
// receiver has been found.
#pragma once

#include <windows.h>

#include <string>
#include <tuple>
#include <utility>

#include "dadez.h"
#include "core/ErrorText.h"

namespace Log {

// 40 also marks an item the writers' walk leaves out without anything having
// failed: a link to a folder the walk is already in.
enum Level { Trace = 30, Conversion = 40, LinkNotFollowed = 40, Failure = 50 };

// Marker arguments, turned into their values just before the receiver is called.
struct SystemErrorText {};
struct LastErrorCode {};
// The system error text of a code read beforehand, right after the failing
// call, so that a record can give both the code and its text.
struct SystemErrorTextOf {
    DWORD code;
};

typedef void(__cdecl *LoggerMethod)(Logger *self, int level, const wchar_t *reserved,
                                    const wchar_t *tag, const wchar_t *format, ...);

struct Slots {
    LogCallback kxCallback;
    LogCallback sharedCallback;
    Logger *loggerObject;
};

Slots &CurrentSlots();

// A thread's records may have to wait for work of the same call that is still
// being done elsewhere (files finished on another thread): while a gate is set
// on a thread, each record of that thread that has a receiver passes it first,
// and one it holds back is not delivered. Records the gate itself makes pass.
typedef bool (*Gate)(void *context);
// Sets the thread's gate (a null one clears it); gives the one it replaces.
Gate SetThreadGate(Gate gate, void *context, void **previousContext = nullptr);
bool PassesThreadGate();
// While one stands, the thread's records pass its gate unasked (the gate's
// own work, such as a record it owes from before).
class PastThreadGate {
public:
    PastThreadGate();
    ~PastThreadGate();
    PastThreadGate(const PastThreadGate &) = delete;
    PastThreadGate &operator=(const PastThreadGate &) = delete;

private:
    bool was_;
};
void Install(LogCallback callback, Logger *logger);
LoggerMethod LoggerLogMethod(Logger *logger);

namespace detail {

template <class T> inline T Produce(T value) { return value; }
inline std::wstring Produce(SystemErrorText) { return StringUtils::LastErrorText(); }
inline int Produce(LastErrorCode) { return static_cast<int>(GetLastError()); }
inline std::wstring Produce(SystemErrorTextOf error) {
    SetLastError(error.code);
    return StringUtils::LastErrorText();
}

template <class T> inline T Pass(T value) { return value; }
inline const wchar_t *Pass(const std::wstring &text) { return text.c_str(); }

}  // namespace detail

// KX route: module "DADEZ", the KX callback only.
template <class... Args>
void Kx(int level, const wchar_t *tag, const wchar_t *format, Args... args) {
    LogCallback callback = CurrentSlots().kxCallback;
    if (!callback || !PassesThreadGate()) return;
    auto values = std::make_tuple(detail::Produce(args)...);
    std::apply(
        [&](auto &...v) { callback(level, L"DADEZ", tag, L"", L"", format, detail::Pass(v)...); },
        values);
}

// Shared route: module "ReziZodar", the shared callback, else the logger object.
template <class... Args>
void Shared(int level, const wchar_t *tag, const wchar_t *format, Args... args) {
    const Slots &slots = CurrentSlots();
    LogCallback callback = slots.sharedCallback;
    Logger *logger = slots.loggerObject;
    if ((callback || logger) && !PassesThreadGate()) return;
    if (callback) {
        auto values = std::make_tuple(detail::Produce(args)...);
        std::apply(
            [&](auto &...v) {
                callback(level, L"ReziZodar", tag, L"", L"", format, detail::Pass(v)...);
            },
            values);
    } else if (logger) {
        LoggerMethod method = LoggerLogMethod(logger);
        auto values = std::make_tuple(detail::Produce(args)...);
        std::apply([&](auto &...v) { method(logger, level, L"", tag, format, detail::Pass(v)...); },
                   values);
    }
}

}  // namespace Log
