// The Wine reference of the benchmark: copies a folder tree with nothing but
// CreateFileW, ReadFile and WriteFile in 64 KiB chunks, the way our handlers
// move bytes, so the share of a gap that Wine's file I/O accounts for shows.
//   bench_wincopy SOURCE DESTINATION   copy the tree (DESTINATION is created)
//   bench_wincopy --noop               return at once: the cost of starting a program
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const DWORD kChunk = 65536;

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

class Listing {
public:
    Listing(const std::wstring &pattern, WIN32_FIND_DATAW &item)
        : handle_(FindFirstFileW(pattern.c_str(), &item)) {}
    ~Listing() {
        if (valid()) FindClose(handle_);
    }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAW &item) { return FindNextFileW(handle_, &item) != FALSE; }

private:
    HANDLE handle_;
};

bool Fail(const wchar_t *what, const std::wstring &path) {
    std::fwprintf(stderr, L"bench_wincopy: %ls failed for %ls (error %lu)\n", what, path.c_str(),
                  static_cast<unsigned long>(GetLastError()));
    return false;
}

bool CopyOneFile(const std::wstring &from, const std::wstring &to, std::vector<char> &buffer) {
    Handle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source.valid()) return Fail(L"opening", from);
    Handle target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!target.valid()) return Fail(L"creating", to);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), buffer.data(), kChunk, &got, nullptr)) return Fail(L"reading", from);
        if (got == 0) return true;
        DWORD put = 0;
        if (!WriteFile(target.get(), buffer.data(), got, &put, nullptr) || put != got)
            return Fail(L"writing", to);
    }
}

bool CopyTree(const std::wstring &from, const std::wstring &to, std::vector<char> &buffer) {
    if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(L"creating folder", to);
    WIN32_FIND_DATAW item;
    Listing listing(from + L"\\*", item);
    if (!listing.valid()) return Fail(L"listing", from);
    do {
        if (wcscmp(item.cFileName, L".") == 0 || wcscmp(item.cFileName, L"..") == 0) continue;
        std::wstring childFrom = from + L"\\" + item.cFileName;
        std::wstring childTo = to + L"\\" + item.cFileName;
        bool ok = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyTree(childFrom, childTo, buffer)
                                                                     : CopyOneFile(childFrom, childTo, buffer);
        if (!ok) return false;
    } while (listing.next(item));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && wcscmp(argv[1], L"--noop") == 0) return 0;
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: bench_wincopy SOURCE DESTINATION | --noop\n");
        return 2;
    }
    std::vector<char> buffer(kChunk);
    return CopyTree(argv[1], argv[2], buffer) ? 0 : 1;
}
