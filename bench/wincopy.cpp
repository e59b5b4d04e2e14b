// The Wine reference of the benchmark: copies a folder tree with nothing but
// CreateFileW, ReadFile and WriteFile in 64 KiB chunks, the way our handlers
// move bytes, so the share of a gap that Wine's file I/O accounts for shows.
//   bench_wincopy SOURCE DESTINATION   copy the tree (DESTINATION is created)
//   bench_wincopy --noop               return at once: the cost of starting a program
// A copy prints "sides <read ms> <write ms>": the time spent opening, reading
// and closing the sources, and creating, writing and closing the copies, so a
// report can charge packing the one side and unpacking the other.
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
    void close() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// The time of each side of the copy: every call is charged to the side whose
// file it touches.
class Sides {
public:
    Sides() {
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&last_);
    }
    // Charges the time since the last mark to the reading side or the writing side.
    void read() { read_ += elapsed(); }
    void write() { write_ += elapsed(); }
    void skip() { elapsed(); }
    double readMs() const { return milliseconds(read_); }
    double writeMs() const { return milliseconds(write_); }

private:
    LONGLONG elapsed() {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        LONGLONG ticks = now.QuadPart - last_.QuadPart;
        last_ = now;
        return ticks;
    }
    double milliseconds(LONGLONG ticks) const {
        return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency_.QuadPart);
    }
    LARGE_INTEGER frequency_;
    LARGE_INTEGER last_;
    LONGLONG read_ = 0;
    LONGLONG write_ = 0;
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

bool CopyOneFile(const std::wstring &from, const std::wstring &to, std::vector<char> &buffer, Sides &sides) {
    sides.skip();
    Handle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    sides.read();
    if (!source.valid()) return Fail(L"opening", from);
    Handle target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    sides.write();
    if (!target.valid()) return Fail(L"creating", to);
    for (;;) {
        DWORD got = 0;
        BOOL read = ReadFile(source.get(), buffer.data(), kChunk, &got, nullptr);
        sides.read();
        if (!read) return Fail(L"reading", from);
        if (got == 0) break;
        DWORD put = 0;
        BOOL written = WriteFile(target.get(), buffer.data(), got, &put, nullptr);
        sides.write();
        if (!written || put != got) return Fail(L"writing", to);
    }
    target.close();
    sides.write();
    source.close();
    sides.read();
    return true;
}

bool CopyTree(const std::wstring &from, const std::wstring &to, std::vector<char> &buffer, Sides &sides) {
    if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(L"creating folder", to);
    WIN32_FIND_DATAW item;
    Listing listing(from + L"\\*", item);
    if (!listing.valid()) return Fail(L"listing", from);
    do {
        if (wcscmp(item.cFileName, L".") == 0 || wcscmp(item.cFileName, L"..") == 0) continue;
        std::wstring childFrom = from + L"\\" + item.cFileName;
        std::wstring childTo = to + L"\\" + item.cFileName;
        bool ok = (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyTree(childFrom, childTo, buffer, sides)
                                                                     : CopyOneFile(childFrom, childTo, buffer, sides);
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
    Sides sides;
    if (!CopyTree(argv[1], argv[2], buffer, sides)) return 1;
    std::printf("sides %.3f %.3f\n", sides.readMs(), sides.writeMs());
    return 0;
}
