#include "platform/FileUtils.h"

#include <shlwapi.h>
#include <string.h>
#include <wchar.h>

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
    if (!GetFileAttributesExW(SystemPath(path).get(), GetFileExInfoStandard, &found)) {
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
    DWORD attributes = GetFileAttributesW(SystemPath(path).get());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    std::wstring copy(path);
    size_t searchEnd = copy.size() - 1;  // a final backslash does not split the path
    size_t cut = searchEnd == 0 ? std::wstring::npos : copy.rfind(L'\\', searchEnd - 1);
    if (cut == std::wstring::npos) return true;

    std::wstring parent = copy.substr(0, cut);
    if (!parent.empty() && !CreateFolderPath(parent.c_str())) return false;
    if (CreateDirectoryW(SystemPath(copy).get(), nullptr)) return true;
    // Another process may have created the same folder a moment ago.
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        attributes = GetFileAttributesW(SystemPath(copy).get());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    SetLastError(error);
    return false;
}

bool FullPathOf(const wchar_t *path, std::wstring &full) {
    if (!path || !*path) return false;
    // Most paths fit the stack buffer; a longer one is asked for again at its size.
    wchar_t buffer[MAX_PATH];
    DWORD length = GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    if (length == 0) return false;
    if (length < MAX_PATH) {
        full.assign(buffer, length);
        return true;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring grown(length, L'\0');
        DWORD written = GetFullPathNameW(path, length, &grown[0], nullptr);
        if (written == 0) return false;
        if (written < length) {
            grown.resize(written);
            full.swap(grown);
            return true;
        }
        length = written;
    }
    return false;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// CreateDirectoryW takes MAX_PATH less the room of an 8.3 name without the prefix.
const size_t kShortPathUnits = MAX_PATH - 12;

bool HasDevicePrefix(const wchar_t *path) {
    return IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
           IsSeparator(path[3]);
}

}  // namespace

PathLength JudgePathLength(const std::wstring &path) {
    if (path.size() > kLongestPathUnits) return PathLength::PathTooLong;
    size_t start = HasDevicePrefix(path.c_str()) ? 4 : 0;
    size_t run = 0;
    for (size_t i = start; i < path.size(); ++i) {
        if (IsSeparator(path[i])) {
            run = 0;
        } else if (++run > kLongestComponentUnits) {
            return PathLength::ComponentTooLong;
        }
    }
    return PathLength::Fits;
}

const wchar_t *DescribePathLength(PathLength length) {
    switch (length) {
    case PathLength::Fits: return L"";
    case PathLength::ComponentTooLong: return L"a component of its path is longer than 255 characters";
    case PathLength::PathTooLong: return L"its path is longer than 32767 characters";
    }
    return L"";
}

std::wstring LongFormOf(const std::wstring &path) {
    if (path.size() < kShortPathUnits || HasDevicePrefix(path.c_str())) return path;
    std::wstring full;
    if (!FullPathOf(path.c_str(), full) || HasDevicePrefix(full.c_str())) return full.empty() ? path : full;
    if (IsSeparator(full[0]) && IsSeparator(full[1])) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {

typedef char *(__cdecl *UnixFileName)(const wchar_t *);

UnixFileName UnixFileNameCall() {
    static const UnixFileName call = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
        FARPROC found = wine && kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
        return reinterpret_cast<UnixFileName>(reinterpret_cast<void *>(found));
    }();
    return call;
}

}  // namespace

const UnixNameLimits &UnixLimitsHere() {
    static const UnixNameLimits limits = [] {
        UnixNameLimits found;
        if (UnixFileNameCall()) {
            found.componentBytes = 255;
            found.pathBytes = 4095;
        }
        return found;
    }();
    return limits;
}

size_t UnixPathBytes(const std::wstring &path) {
    UnixFileName call = UnixFileNameCall();
    if (!call || path.empty()) return 0;
    thread_local std::wstring lastPath;
    thread_local size_t lastBytes = 0;
    if (path == lastPath) return lastBytes;
    char *unixPath = call(SystemPath(path).get());
    size_t bytes = unixPath ? strlen(unixPath) : 0;
    if (unixPath) HeapFree(GetProcessHeap(), 0, unixPath);
    lastPath = path;
    lastBytes = bytes;
    return bytes;
}

SystemPath::SystemPath(const wchar_t *path) : path_(path) {
    if (!path || wcslen(path) < kShortPathUnits || HasDevicePrefix(path)) return;
    long_ = LongFormOf(path);
}

namespace FileUtils {

bool AppendPath(std::wstring &first, const std::wstring &second) {
    if (first.empty() || second.empty()) return false;
    if (first.size() + second.size() + 1 >= MAX_PATH) {
        size_t skip = 0;
        while (skip < second.size() && IsSeparator(second[skip])) ++skip;
        if (!IsSeparator(first.back())) first += L'\\';
        first.append(second, skip, std::wstring::npos);
        return true;
    }
    // PathAppendW may write up to MAX_PATH units whatever the inputs' lengths.
    size_t units = first.size() + second.size() + 11;
    if (units < MAX_PATH) units = MAX_PATH;
    Handles::HeapBlock<wchar_t> buffer = Handles::AllocateBlock<wchar_t>(units);
    if (!buffer) return false;
    first.copy(buffer.get(), first.size());
    buffer[first.size()] = L'\0';
    BOOL joined = PathAppendW(buffer.get(), second.c_str());
    buffer[units - 1] = L'\0';
    first.assign(buffer.get());
    return joined != FALSE;
}

bool RemoveFile(const wchar_t *path) {
    SystemPath system(path);
    if (!PathFileExistsW(system.get())) return true;
    if (DeleteFileW(system.get())) return true;
    DWORD error = GetLastError();
    Log::Shared(Log::Failure, L"FileUtils", L"Failed to delete file: '%s' LastError:%d %s", path,
                static_cast<int>(error), Log::SystemErrorTextOf{error});
    return false;
}

}  // namespace FileUtils
