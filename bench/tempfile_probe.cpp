// Times what the KX writer's temporary file costs per file: naming it by a new
// GUID in the temporary folder, creating and writing it, reading it back,
// deleting it. SIZE stands for one file's compressed data.
//   bench_tempfile_probe COUNT SIZE [METHOD]
// METHOD "one-handle" (the writer's way): created for writing and reading,
// delete-on-close, rewound and read through the same handle, then closed;
// "reopen" (the default, the earlier way): closed after writing, opened again
// for reading, closed, deleted by name.
// Prints "result <median ms per file> <min> <max>" over batches of COUNT/10 files.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool TemporaryPath(std::wstring &path) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return false;
    GUID guid;
    wchar_t text[40];
    if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, text, 40) == 0) return false;
    path = std::wstring(folder) + text;
    return true;
}

bool OneHandleRoundTrip(std::vector<char> &buffer) {
    std::wstring path;
    if (!TemporaryPath(path)) return false;
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file.valid()) return false;
    DWORD put = 0, got = 0;
    LARGE_INTEGER start = {};
    return WriteFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &put, nullptr) &&
           put == buffer.size() && SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) &&
           ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got == buffer.size();
}

bool RoundTrip(std::vector<char> &buffer) {
    std::wstring path;
    if (!TemporaryPath(path)) return false;
    bool ok = false;
    {
        Handle out(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD put = 0;
        ok = out.valid() && WriteFile(out.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &put, nullptr) &&
             put == buffer.size();
    }
    if (ok) {
        Handle in(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD got = 0;
        ok = in.valid() && ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
             got == buffer.size();
    }
    return DeleteFileW(path.c_str()) && ok;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3 && argc != 4) {
        std::fwprintf(stderr, L"usage: bench_tempfile_probe COUNT SIZE [one-handle|reopen]\n");
        return 2;
    }
    bool oneHandle = argc == 4 && std::wstring(argv[3]) == L"one-handle";
    int count = std::max(10, _wtoi(argv[1]));
    int size = std::max(1, _wtoi(argv[2]));
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> perFile;
    int batch = count / 10;
    for (int b = 0; b < 10; ++b) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < batch; ++i) {
            if (!(oneHandle ? OneHandleRoundTrip(buffer) : RoundTrip(buffer))) {
                std::fwprintf(stderr, L"bench_tempfile_probe: temporary file round trip failed (error %lu)\n",
                              static_cast<unsigned long>(GetLastError()));
                return 1;
            }
        }
        QueryPerformanceCounter(&end);
        perFile.push_back(1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                          static_cast<double>(frequency.QuadPart) / batch);
    }
    std::sort(perFile.begin(), perFile.end());
    std::printf("result %.4f %.4f %.4f\n", perFile[perFile.size() / 2], perFile.front(), perFile.back());
    return 0;
}
