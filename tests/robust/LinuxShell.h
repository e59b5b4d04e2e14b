// Making what a Windows program cannot make under Wine, as a Linux user makes
// it: symbolic and hard links (ln -s, ln), files named like devices, names
// with colons. A shell script runs from Linux, started by the test; Wine gives
// no exit code of a Linux process, so a script leaves a marker file when done.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace robust {

typedef char *(__cdecl *UnixNameFunction)(const wchar_t *);

// The Linux path of a Windows path, through Wine's own mapping; empty when not under Wine.
inline std::string UnixPath(const std::wstring &path) {
    static UnixNameFunction unixName = reinterpret_cast<UnixNameFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return std::string();
    char *name = unixName(path.c_str());
    if (!name) return std::string();
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

inline std::string Quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Lets go of what CreateProcessW handed back for a started Linux program.
// Wine reports success for one but fills the answer with values it never
// set (a null process handle beside a stale thread "handle" and ids): such a
// number may be a handle this process holds for something else entirely (an
// open file), which closing it would close. The handles are closed only when
// they are the started process's and thread's own.
inline void CloseStartedHandles(const PROCESS_INFORMATION &process) {
    if (process.dwProcessId != 0 && process.hProcess && GetProcessId(process.hProcess) == process.dwProcessId)
        CloseHandle(process.hProcess);
    if (process.dwThreadId != 0 && process.hThread && GetThreadId(process.hThread) == process.dwThreadId)
        CloseHandle(process.hThread);
}

// Starts `script` under the Linux shell and returns at once; `done`, when not
// empty, is created once the script has ended (successfully).
inline bool StartShell(const std::wstring &scriptFile, const std::string &script, const std::wstring &done) {
    std::string body = "( " + script + " )";
    if (!done.empty()) body += " && touch " + Quoted(UnixPath(done));
    if (!test::WriteFileBytes(scriptFile, body + "\n")) return false;
    std::wstring command = L"Z:\\bin\\sh \"" + test::Widen(UnixPath(scriptFile)) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> text(command.begin(), command.end());
    text.push_back(L'\0');
    if (!CreateProcessW(L"Z:\\bin\\sh", text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseStartedHandles(process);
    return true;
}

// Waits for `marker` to appear, at most `milliseconds`; removes it.
inline bool AwaitMarker(const std::wstring &marker, int milliseconds) {
    bool done = false;
    for (int waited = 0; waited < milliseconds && !done; waited += 10) {
        done = test::Exists(marker);
        if (!done) Sleep(10);
    }
    DeleteFileW(marker.c_str());
    return done;
}

// Runs `script` from Linux in `scratch` and waits for it to finish.
inline bool RunShell(const std::wstring &scratch, const std::string &script) {
    std::wstring marker = scratch + L"\\shell-done", file = scratch + L"\\shell-script";
    DeleteFileW(marker.c_str());
    bool done = StartShell(file, script, marker) && AwaitMarker(marker, 10000);
    DeleteFileW(file.c_str());
    return done;
}

}  // namespace robust
