/*
 * Writes text to the standard streams and turns Ctrl-C and Ctrl-Break into a count that other code
 * polls through StopRequests. The system runs OnControl on a thread of its own, so the count and
 * the ending press are atomic and the hooks sit behind one lock. A press is counted before the
 * lock is taken, so the count moves on even while a hook is being changed.
 */
#include "Console.h"

#include <windows.h>

namespace Console {

namespace {

std::atomic<int> stopRequests(0);
std::atomic<int> endingPress(3);  // 0: none
// The hooks, read by the handler's thread under the lock, so that whoever
// clears one knows no call of it is under way afterwards.
SRWLOCK hooksLock = SRWLOCK_INIT;
PressListener pressListener = nullptr;
void *pressContext = nullptr;
LastResort lastResort = nullptr;
void *lastResortContext = nullptr;

// Holds the lock for a scope. SRW locks are not recursive, so a hook, which runs with the lock
// held, must not call the setters or HandleEveryPress: it would wait for itself.
struct HooksHeld {
    HooksHeld() { AcquireSRWLockExclusive(&hooksLock); }
    ~HooksHeld() { ReleaseSRWLockExclusive(&hooksLock); }
};

HANDLE HandleOf(Stream stream) {
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode fails for files and pipes, which is what tells them from a console.
bool IsConsoleHandle(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

BOOL WINAPI OnControl(DWORD type) {
    // FALSE passes other events, such as closing the console, on to the next handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    int presses = ++stopRequests;
    HooksHeld held;
    // With endingPress 3, presses 1 and 2 return here and press 3 goes on to the last resort.
    if (endingPress == 0 || presses < endingPress) {
        if (pressListener) pressListener(presses, pressContext);
        return TRUE;
    }
    if (lastResort) lastResort(lastResortContext);
    // At once: the call under way may hold locks that an orderly exit would wait for.
    TerminateProcess(GetCurrentProcess(), kStoppedExitCode);
    return TRUE;
}

}  // namespace

void Write(Stream stream, const std::wstring &text) {
    HANDLE handle = HandleOf(stream);
    if (!handle || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD written = 0;
    if (IsConsoleHandle(handle)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    if (size <= 0) return;
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr,
                        nullptr);
    WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

bool IsTerminal(Stream stream) { return IsConsoleHandle(HandleOf(stream)); }

size_t Width(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
        // Both window edges are inclusive: columns 0 to 119 make 120. A width of 20 or less gives
        // 80 instead.
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 20) return static_cast<size_t>(columns);
    }
    return 80;
}

const std::atomic<int> &StopRequests() { return stopRequests; }

void InstallStopHandler(int ending) {
    endingPress = ending;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void HandleEveryPress() {
    HooksHeld held;
    endingPress = 0;
}

void SetPressListener(PressListener listener, void *context) {
    HooksHeld held;
    pressListener = listener;
    pressContext = context;
}

void SetLastResort(LastResort resort, void *context) {
    HooksHeld held;
    lastResort = resort;
    lastResortContext = context;
}

}  // namespace Console
