// Shared pieces of the tests: a host's view of dadez.dll, receivers that record
// what the library logs and reports, and fresh folders with real files.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "RecordText.h"
#include "dadez.h"

namespace test {

// ---- Loading the library as a host does ----------------------------------

// GetProcAddress gives a generic pointer; go through void* to the real type.
template <class T> T ProcAddress(HMODULE module, const char *name) {
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

struct Library {
    HMODULE module = nullptr;
    decltype(&dadezCompressFolder) compress = nullptr;
    decltype(&dadezDecompressFile) decompress = nullptr;
    decltype(&dadezSetLogger) setLogger = nullptr;

    Library() {
        module = LoadLibraryW(L"dadez.dll");
        if (!module) return;
        compress = ProcAddress<decltype(compress)>(module, "dadezCompressFolder");
        decompress = ProcAddress<decltype(decompress)>(module, "dadezDecompressFile");
        setLogger = ProcAddress<decltype(setLogger)>(module, "dadezSetLogger");
    }
    ~Library() {
        if (module) FreeLibrary(module);
    }
    bool loaded() const { return module && compress && decompress && setLogger; }
};

// One process-wide instance, loaded at first use.
inline Library &Dll() {
    static Library library;
    return library;
}

// ---- Recording what the library logs -------------------------------------

struct LogRecord {
    int level;
    std::wstring module;  // empty for the logger object, which gets no module
    std::wstring tag;
    std::wstring reserved1;
    std::wstring reserved2;
    std::wstring format;
    std::wstring text;  // the record formatted with its arguments
    bool viaObject;
};

inline std::vector<LogRecord> &Records() {
    static std::vector<LogRecord> records;
    return records;
}

inline void __cdecl RecordingCallback(int level, const wchar_t *module, const wchar_t *tag,
                                      const wchar_t *reserved1, const wchar_t *reserved2,
                                      const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    Records().push_back(
        {level, module, tag, reserved1, reserved2, format, FormatRecord(format, args), false});
    va_end(args);
}

// A logger object as a host of any compiler lays it out: a pointer to a table
// of functions whose 14th entry is log.
struct RecordingLogger {
    void *const *table;
    int otherCalls = 0;
};

inline void __cdecl LoggerUnusedSlot(RecordingLogger *self) { ++self->otherCalls; }

inline void __cdecl LoggerLog(RecordingLogger *, int level, const wchar_t *reserved,
                              const wchar_t *tag, const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    Records().push_back({level, L"", tag, reserved, L"", format, FormatRecord(format, args), true});
    va_end(args);
}

inline RecordingLogger MakeRecordingLogger() {
    static void *table[16];
    for (void *&slot : table) slot = reinterpret_cast<void *>(&LoggerUnusedSlot);
    table[13] = reinterpret_cast<void *>(&LoggerLog);
    RecordingLogger logger;
    logger.table = table;
    return logger;
}

// ---- Recording progress reports ------------------------------------------

struct Report {
    int stage;
    unsigned byteCount;
    void *context;
    std::wstring name;
    std::wstring path;
    bool nameSet;
    bool pathSet;
    bool isFolder;
};

struct ProgressScript {
    std::vector<Report> reports;
    // Answer for a report; by default DADEZ_PROGRESS_CONTINUE.
    int (*answer)(const Report &report, ProgressScript &script) = nullptr;
    int tag = 0;  // free for the answer function
};

inline int __cdecl RecordingProgress(ProgressRecord *record) {
    ProgressScript *script = static_cast<ProgressScript *>(record->context);
    Report report = {record->stage,
                     record->byteCount,
                     record->context,
                     record->itemName ? record->itemName : L"",
                     record->itemPath ? record->itemPath : L"",
                     record->itemName != nullptr,
                     record->itemPath != nullptr,
                     record->isFolder != 0};
    script->reports.push_back(report);
    return script->answer ? script->answer(report, *script) : DADEZ_PROGRESS_CONTINUE;
}

// ---- Files ---------------------------------------------------------------

inline std::wstring Widen(const std::string &utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

inline std::string Narrow(const std::wstring &wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

inline bool WriteFileBytes(const std::wstring &path, const std::string &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = bytes.empty() ||
              WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

inline bool ReadFileBytes(const std::wstring &path, std::string &bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    BOOL ok = bytes.empty() || ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    return ok && got == bytes.size();
}

inline bool Exists(const std::wstring &path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool IsFolder(const std::wstring &path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Deterministic bytes: compressible text or incompressible noise.
inline std::string TextBytes(size_t size, unsigned seed = 1) {
    static const char *words[] = {"archive ", "folder ", "entry ", "stream ", "dictionary ",
                                  "window\n", "chunk ", "header ", "name ", "size "};
    std::string out;
    unsigned x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 10];
    }
    out.resize(size);
    return out;
}

inline std::string NoiseBytes(size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

inline void RemoveTree(const std::wstring &path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: removed itself, never followed (it may lead anywhere).
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
        return;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL | (a & FILE_ATTRIBUTE_DIRECTORY));
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// A fresh folder in the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static unsigned counter = 0;
        wchar_t name[64];
        _snwprintf(name, 63, L"dadez-test-%lu-%u", GetCurrentProcessId(), ++counter);
        name[63] = L'\0';
        path_ = std::wstring(base) + name;
        RemoveTree(path_);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::wstring &path() const { return path_; }
    std::wstring operator/(const std::wstring &relative) const { return path_ + L"\\" + relative; }

    // Creates the file with its parent folders.
    bool file(const std::wstring &relative, const std::string &bytes) const {
        std::wstring full = *this / relative;
        for (size_t i = path_.size() + 1; i < full.size(); ++i)
            if (full[i] == L'\\') CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
        return WriteFileBytes(full, bytes);
    }
    bool folder(const std::wstring &relative) const {
        std::wstring full = *this / relative;
        for (size_t i = path_.size() + 1; i <= full.size(); ++i)
            if (i == full.size() || full[i] == L'\\') CreateDirectoryW(full.substr(0, i).c_str(), nullptr);
        return IsFolder(full);
    }

private:
    std::wstring path_;
};

// A tree of the files that workers handle each their own way: forty small
// ones (text, noise and empty) at the top and in three folders, three large
// ones of text, noise and both, and an empty folder in an empty folder.
inline void MakeMixedTree(const TempDir &dir, const std::wstring &root) {
    for (unsigned i = 0; i < 40; ++i) {
        std::wstring folder = root + (i % 4 == 0 ? L"" : L"\\sub" + std::to_wstring(i % 3));
        std::string bytes = i % 5 == 0 ? std::string() : i % 2 ? TextBytes(300 + 977 * i, i) : NoiseBytes(200 + 613 * i, i);
        ASSERT_TRUE(dir.file(folder + L"\\f" + std::to_wstring(i) + L".dat", bytes));
    }
    ASSERT_TRUE(dir.file(root + L"\\big\\text.txt", TextBytes(700000, 3)));
    ASSERT_TRUE(dir.file(root + L"\\big\\noise.bin", NoiseBytes(300000, 4)));
    ASSERT_TRUE(dir.file(root + L"\\big\\mixed.txt", TextBytes(200000, 5) + NoiseBytes(90000, 6)));
    ASSERT_TRUE(dir.folder(root + L"\\empty\\deeper"));
}

// The packing workers' count (DADEZ_THREADS) for the life of the object.
class ThreadSetting {
public:
    explicit ThreadSetting(unsigned threads) {
        SetEnvironmentVariableW(L"DADEZ_THREADS", std::to_wstring(threads).c_str());
    }
    ~ThreadSetting() { SetEnvironmentVariableW(L"DADEZ_THREADS", nullptr); }
    ThreadSetting(const ThreadSetting &) = delete;
    ThreadSetting &operator=(const ThreadSetting &) = delete;
};

// ---- Both formats --------------------------------------------------------

// The parameters of a test run once per format, named for the format.
inline auto BothModes() { return ::testing::Values(DADEZ_MODE_STANDARD, DADEZ_MODE_KX); }
inline std::string ModeName(const ::testing::TestParamInfo<int> &info) {
    return info.param == DADEZ_MODE_STANDARD ? "Standard" : "Kx";
}

// The last component of a backslashed path.
inline std::wstring BaseName(const std::wstring &path) {
    size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// gtest prints wide strings poorly; compare through UTF-8 for readable failures.
#define EXPECT_WEQ(a, b) EXPECT_EQ(::test::Narrow(a), ::test::Narrow(b))

}  // namespace test
