/*
 * Turns a failed folder, file or archive operation into words. The creation helpers run straight
 * after the failing system call: they save the thread's last error, look at the disk for a plainer
 * cause, and otherwise give the system's text for the saved code. The archive helper instead
 * repeats the open and the read itself, and hands the file's tail to ArchiveChecks when both
 * succeed.
 */
#include "util/FailureText.h"

#include <vector>

#include "util/ArchiveChecks.h"
#include "util/Handles.h"
#include "util/StringUtils.h"

namespace FailureText {

namespace {

bool IsFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// The text is fetched through the thread's last error, so a nonzero code overwrites that value.
// Code 0 names no failure and gives the fallback.
std::wstring ForCode(DWORD code, const wchar_t *fallback) {
    if (code == 0) return fallback;
    SetLastError(code);
    return StringUtils::LastErrorText();
}

namespace {

// The outermost file in the way of a folder path: the path itself or one of
// its parents; empty when there is none.
std::wstring FileInTheWay(const std::wstring &path) {
    std::wstring trimmed = path;
    while (!trimmed.empty() && trimmed.back() == L'\\') trimmed.pop_back();
    // Tries prefixes from the root down. For C:\a\b that is C:, which the colon test skips, then
    // C:\a, then the whole path; the empty prefix before a leading backslash is skipped too.
    for (size_t cut = trimmed.find(L'\\'); ; cut = trimmed.find(L'\\', cut + 1)) {
        std::wstring part = cut == std::wstring::npos ? trimmed : trimmed.substr(0, cut);
        if (!part.empty() && part.back() != L':' && IsFile(part)) return part;
        if (cut == std::wstring::npos) break;
    }
    return std::wstring();
}

std::wstring WithWords(DWORD code, const std::wstring &words) { return ForCode(code, L"") + L" (" + words + L")"; }

}  // namespace

std::wstring FolderNotCreated(const std::wstring &path) {
    // Read before FileInTheWay, whose attribute queries can replace the last error.
    DWORD error = GetLastError();
    std::wstring file = FileInTheWay(path);
    if (!file.empty()) return WithWords(ERROR_DIRECTORY, L"'" + file + L"' is a file where a folder is needed");
    return ForCode(error, L"the folder could not be created");
}

std::wstring WhyFolderNotCreated(const std::wstring &path) {
    DWORD error = GetLastError();
    std::wstring file = FileInTheWay(path);
    if (!file.empty()) return L"'" + file + L"' is a file where a folder is needed";
    return ForCode(error, L"the folder could not be created");
}

std::wstring FileNotCreated(const std::wstring &path) {
    DWORD error = GetLastError();
    // A folder in the way is reported as access denied, whatever the saved code was.
    if (IsFolder(path)) return WithWords(ERROR_ACCESS_DENIED, L"a folder of that name is where the file is to go");
    return ForCode(error, L"the file could not be created");
}

// Leaves bytes untouched on false: a null path, a failed query or a folder.
bool FileBytes(const wchar_t *path, unsigned long long &bytes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

std::wstring ArchiveNotOpened(const wchar_t *path) {
    if (IsFolder(path)) return L"it is a folder, not a file";
    Handles::File file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return ForCode(GetLastError(), L"it cannot be opened");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) return ForCode(GetLastError(), L"its size cannot be read");
    unsigned long long bytes = static_cast<unsigned long long>(size.QuadPart);
    size_t tailLength = bytes < ArchiveChecks::kTailBytes ? static_cast<size_t>(bytes) : ArchiveChecks::kTailBytes;
    LARGE_INTEGER start;
    start.QuadPart = static_cast<LONGLONG>(bytes - tailLength);
    std::vector<unsigned char> tail(tailLength);
    DWORD got = 0;
    // An empty file skips the read and goes on with a zero-length tail; a short read counts as a
    // failure.
    if (tailLength > 0 && (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
                           !ReadFile(file.get(), tail.data(), static_cast<DWORD>(tailLength), &got, nullptr) ||
                           got != tailLength))
        return ForCode(GetLastError(), L"it cannot be read");
    // The last argument is the tail's offset in the file, 0 when the tail is the whole file.
    return ArchiveChecks::DescribeUnreadableArchive(tail.data(), tailLength, bytes - tailLength);
}

}  // namespace FailureText
