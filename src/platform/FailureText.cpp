#include "platform/FailureText.h"
#include "platform/FileUtils.h"

#include "platform/Handles.h"
#include "platform/StringUtils.h"

namespace FailureText {

namespace {

bool IsFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).get());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).get());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring ForCode(DWORD code, const wchar_t *fallback) {
    if (code == 0) return fallback;
    // The code is handed over through the thread's last error, which therefore holds this code
    // afterwards.
    SetLastError(code);
    return StringUtils::LastErrorText();
}

namespace {

// The outermost file in the way of a folder path: the path itself or one of
// its parents; empty when there is none.
std::wstring FileInTheWay(const std::wstring &path) {
    std::wstring trimmed = path;
    while (!trimmed.empty() && trimmed.back() == L'\\') trimmed.pop_back();
    // Tries the parents from the outside in: "C:\a\b\" is tested as "C:\a", then "C:\a\b". The
    // bare drive "C:" is skipped, as are the empty parts before leading backslashes.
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
    // Saved before the search, whose attribute queries can overwrite the last error.
    DWORD error = GetLastError();
    std::wstring file = FileInTheWay(path);
    if (!file.empty()) return WithWords(ERROR_DIRECTORY, L"'" + file + L"' is a file where a folder is needed");
    return ForCode(error, L"the folder could not be created");
}

// Gives the same cause as FolderNotCreated, but without the system's text in front when a file is
// in the way.
std::wstring WhyFolderNotCreated(const std::wstring &path) {
    DWORD error = GetLastError();
    std::wstring file = FileInTheWay(path);
    if (!file.empty()) return L"'" + file + L"' is a file where a folder is needed";
    return ForCode(error, L"the folder could not be created");
}

std::wstring FileNotCreated(const std::wstring &path) {
    DWORD error = GetLastError();
    // When a folder holds the name, the text is built on the access-denied code whatever the saved
    // error was.
    if (IsFolder(path)) return WithWords(ERROR_ACCESS_DENIED, L"a folder of that name is where the file is to go");
    return ForCode(error, L"the file could not be created");
}

bool FileBytes(const wchar_t *path, unsigned long long &bytes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExW(SystemPath(path).get(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}


}  // namespace FailureText
