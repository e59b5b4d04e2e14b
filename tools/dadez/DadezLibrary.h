// dadez.dll as this program reaches it: loaded at run time from the folder of
// dadez.exe, like any other host would load it.
#pragma once

#include <windows.h>

#include <string>

#include "dadez.h"

class DadezLibrary {
public:
    DadezLibrary() = default;
    ~DadezLibrary();
    DadezLibrary(const DadezLibrary &) = delete;
    DadezLibrary &operator=(const DadezLibrary &) = delete;

    // Loads dadez.dll beside the program, which must be of this program's
    // version; false with a reason on failure.
    bool load(std::wstring &error);

    const std::wstring &path() const { return path_; }

    decltype(&dadezCompressFolder) compress = nullptr;
    decltype(&dadezDecompressFile) decompress = nullptr;
    decltype(&dadezSetLogger) setLogger = nullptr;
    decltype(&dadezListArchive) list = nullptr;
    decltype(&dadezTestArchive) test = nullptr;
    decltype(&dadezSetWorkerCount) setWorkers = nullptr;
    decltype(&dadezGetVersion) version = nullptr;
    // What the DLL's LZMA2 encoders have done in this process (consumed,
    // total, running, busy milliseconds): exported by ordinal only, for
    // dadez.exe's estimate of a compression's rest; null when absent.
    using EncoderCounters = void(__cdecl *)(unsigned long long *consumed, unsigned long long *total, long *running,
                                            unsigned long long *busyMilliseconds);
    EncoderCounters encoderCounters = nullptr;

    // The worker count every loaded library is given (0: the library's own
    // choice); set before the first load.
    static void RequestWorkers(unsigned count);

private:
    HMODULE module_ = nullptr;
    std::wstring path_;
};

// The running program's full path, and its folder with a final backslash.
std::wstring ProgramPath();
std::wstring ProgramFolder();

// "1.0.0.0" from a file's VERSIONINFO resource, or empty without one.
std::wstring FileVersionOf(const std::wstring &path);

// The system's text for an error code, without the final line break.
std::wstring ErrorText(DWORD code);
