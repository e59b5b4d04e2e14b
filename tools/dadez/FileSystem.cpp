#include "FileSystem.h"

#include <cstring>

#include "Glob.h"

namespace FileSystem {

namespace {

DWORD AttributesOf(const std::wstring &path) { return GetFileAttributesW(path.c_str()); }

void Scan(const std::wstring &folder, const std::wstring &relative, bool leaveOutDotNames,
          const std::vector<std::wstring> &skipPatterns, FolderTotals &totals) {
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (leaveOutDotNames && name[0] == L'.') continue;
        std::wstring itemRelative = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Scan(folder + L"\\" + name, itemRelative, leaveOutDotNames, skipPatterns, totals);
        } else if (!Glob::ShouldSkip(skipPatterns, itemRelative)) {
            ++totals.files;
            totals.bytes += (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

}  // namespace

std::wstring FullPath(const std::wstring &path) {
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (n == 0 || n >= needed) return path;
    full.resize(n);
    return full;
}

bool IsFolder(const std::wstring &path) {
    DWORD a = AttributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring &path) {
    DWORD a = AttributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring &path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool IsEmptyFolder(const std::wstring &path) {
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (empty && FindNextFileW(listing, &found));
    FindClose(listing);
    return empty;
}

uint64_t FileSize(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

FolderTotals ScanFolder(const std::wstring &folder, bool leaveOutDotNames,
                        const std::vector<std::wstring> &skipPatterns) {
    FolderTotals totals;
    Scan(folder, L"", leaveOutDotNames, skipPatterns, totals);
    return totals;
}

FileByteSource::FileByteSource(const std::wstring &path)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    LARGE_INTEGER size;
    if (isOpen() && GetFileSizeEx(handle_, &size)) size_ = static_cast<uint64_t>(size.QuadPart);
}

FileByteSource::~FileByteSource() {
    if (isOpen()) CloseHandle(handle_);
}

bool FileByteSource::read(uint64_t offset, void *buffer, size_t count) {
    if (!isOpen() || offset > size_ || count > size_ - offset) return false;
    if (count > kWindowBytes) return readFile(offset, buffer, count);
    bool inWindow = offset >= windowStart_ && offset - windowStart_ + count <= window_.size();
    if (!inWindow) {
        uint64_t left = size_ - offset;
        window_.resize(left < kWindowBytes ? static_cast<size_t>(left) : kWindowBytes);
        windowStart_ = offset;
        if (!readFile(offset, window_.data(), window_.size())) {
            window_.clear();
            return false;
        }
    }
    std::memcpy(buffer, window_.data() + (offset - windowStart_), count);
    return true;
}

bool FileByteSource::readFile(uint64_t offset, void *buffer, size_t count) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) return false;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    while (count > 0) {
        DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count), got = 0;
        if (!ReadFile(handle_, out, chunk, &got, nullptr) || got == 0) return false;
        out += got;
        count -= got;
    }
    return true;
}

}  // namespace FileSystem
