#include "platform/FileUtils.h"

#include <shlwapi.h>

#include "core/Log.h"
#include "platform/Handles.h"

void SetEntryTime(const SYSTEMTIME &local, zip_fileinfo &info) {
    info.tmz_date.tm_year = local.wYear;
    info.dosDate = 0;
    info.tmz_date.tm_mon = local.wMonth ? local.wMonth - 1u : 0u;
    info.tmz_date.tm_mday = local.wDay;
    info.tmz_date.tm_hour = local.wHour;
    info.tmz_date.tm_min = local.wMinute;
    info.tmz_date.tm_sec = local.wSecond;
}

void GetEntryFileInfo(const wchar_t *path, zip_fileinfo &info) {
    // The attribute word and the last-write time in one query: a search for the
    // path (FindFirstFileW) gives the same time but opens its folder, which cost
    // 0.2-0.3 ms per packed file under Wine.
    WIN32_FILE_ATTRIBUTE_DATA found;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &found)) {
        SetEntryFileInfo(INVALID_FILE_ATTRIBUTES, FILETIME(), info);
        return;
    }
    SetEntryFileInfo(found.dwFileAttributes, found.ftLastWriteTime, info);
}

void SetEntryFileInfo(DWORD attributes, const FILETIME &lastWrite, zip_fileinfo &info) {
    info.internal_fa = 0;
    info.external_fa = attributes;
    if (attributes == INVALID_FILE_ATTRIBUTES) return;

    FILETIME local;
    if (!FileTimeToLocalFileTime(&lastWrite, &local)) local = lastWrite;
    SYSTEMTIME calendar = {};
    if (!FileTimeToSystemTime(&local, &calendar)) calendar = SYSTEMTIME();
    if (calendar.wYear == 0) return;  // the conversion failed: the time stays zero
    SetEntryTime(calendar, info);
}

bool CreateFolderPath(const wchar_t *path) {
    if (!path || !*path) return false;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    std::wstring copy(path);
    size_t searchEnd = copy.size() - 1;  // a final backslash does not split the path
    size_t cut = searchEnd == 0 ? std::wstring::npos : copy.rfind(L'\\', searchEnd - 1);
    if (cut == std::wstring::npos) return true;

    std::wstring parent = copy.substr(0, cut);
    if (!parent.empty() && !CreateFolderPath(parent.c_str())) return false;
    if (CreateDirectoryW(copy.c_str(), nullptr)) return true;
    // Another process may have created the same folder a moment ago.
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        attributes = GetFileAttributesW(copy.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    SetLastError(error);
    return false;
}

bool FullPathOf(const wchar_t *path, std::wstring &full) {
    if (!path || !*path) return false;
    wchar_t buffer[kPathUnits];
    DWORD length = GetFullPathNameW(path, kPathUnits, buffer, nullptr);
    if (length == 0 || length >= kPathUnits) return false;
    full.assign(buffer, length);
    return true;
}

namespace FileUtils {

bool AppendPath(std::wstring &first, const std::wstring &second) {
    if (first.empty() || second.empty()) return false;
    // PathAppendW may write up to MAX_PATH units whatever the inputs' lengths.
    size_t units = first.size() + second.size() + 11;
    if (units < kPathUnits) units = kPathUnits;
    Handles::HeapBlock<wchar_t> buffer = Handles::AllocateBlock<wchar_t>(units);
    if (!buffer) return false;
    if (first.size() >= kPathUnits) return false;  // PathAppendW reads a MAX_PATH buffer
    first.copy(buffer.get(), first.size());
    buffer[first.size()] = L'\0';
    BOOL joined = PathAppendW(buffer.get(), second.c_str());
    buffer[units - 1] = L'\0';
    first.assign(buffer.get());
    return joined != FALSE;
}

bool RemoveFile(const wchar_t *path) {
    if (!PathFileExistsW(path)) return true;
    if (DeleteFileW(path)) return true;
    DWORD error = GetLastError();
    Log::Shared(Log::Failure, L"FileUtils", L"Failed to delete file: '%s' LastError:%d %s", path,
                static_cast<int>(error), Log::SystemErrorTextOf{error});
    return false;
}

}  // namespace FileUtils
