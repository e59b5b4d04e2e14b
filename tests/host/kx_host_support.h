// What the KX host tests share: packing and unpacking KX archives through the
// DLL, trees read back from disk, file times, and a private temporary folder.
#pragma once

#include <map>
#include <string>

#include "TestSupport.h"

namespace kxhost {

// Thin wrappers pass paths to the DLL's compress and decompress exports in KX mode and return the
// result unchanged, 0 being what the tests take for success. The tree functions read a folder back
// from disk into a map keyed by relative path, so that source and output can be compared entry by
// entry. The time helpers convert between local calendar values and the UTC that file times hold.
// The temporary folder class redirects TMP and TEMP for a scope and lists what lands there through
// the same tree reader.
inline int Pack(const std::wstring &source, const std::wstring &archive,
                ProgressCallback callback = nullptr, void *context = nullptr) {
    return test::Dll().compress(source.c_str(), archive.c_str(), DADEZ_MODE_KX, callback, context);
}

inline int Unpack(const std::wstring &archive, const std::wstring &destination,
                  ProgressCallback callback = nullptr, void *context = nullptr) {
    return test::Dll().decompress(archive.c_str(), destination.c_str(), DADEZ_MODE_KX, callback, context);
}

struct Item {
    bool isFolder = false;
    std::string bytes;
    DWORD attributes = 0;
    FILETIME created = {};
    FILETIME lastWrite = {};
};

// Every file and folder below `root`, by relative path.
inline void ListTree(const std::wstring &root, std::map<std::wstring, Item> &tree,
                     const std::wstring &relative = L"") {
    WIN32_FIND_DATAW found;
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A missing root adds nothing and reports no error, so an empty map can mean an empty folder
    // or none at all.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        Item item;
        item.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        item.attributes = found.dwFileAttributes;
        item.created = found.ftCreationTime;
        item.lastWrite = found.ftLastWriteTime;
        if (item.isFolder)
            ListTree(root, tree, path);
        else
            test::ReadFileBytes(root + L"\\" + path, item.bytes);
        tree[path] = item;
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

inline std::map<std::wstring, Item> Tree(const std::wstring &root) {
    std::map<std::wstring, Item> tree;
    ListTree(root, tree);
    return tree;
}

inline FILETIME UtcFromLocal(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME local = {year, month, 0, day, hour, minute, second, 0};
    FILETIME localTime, utc;
    SystemTimeToFileTime(&local, &localTime);
    // This conversion applies the current daylight saving setting, not that of the given date.
    // LocalOf uses the matching inverse, so values survive the trip in either season.
    LocalFileTimeToFileTime(&localTime, &utc);
    return utc;
}

inline SYSTEMTIME LocalOf(const FILETIME &utc) {
    FILETIME local;
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME calendar = {};
    FileTimeToSystemTime(&local, &calendar);
    return calendar;
}

inline bool SetWriteTime(const std::wstring &path, const FILETIME &utc) {
    // Backup semantics let a folder be opened as well as a file.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = SetFileTime(h, nullptr, nullptr, &utc);
    CloseHandle(h);
    return ok != FALSE;
}

// Points TMP and TEMP at a fresh folder for as long as it lives, so that the
// writer's temporary files can be watched without other processes' files.
class PrivateTempFolder {
public:
    PrivateTempFolder() : folder_(new test::TempDir) {
        Save(L"TMP", tmp_);
        Save(L"TEMP", temp_);
        SetEnvironmentVariableW(L"TMP", folder_->path().c_str());
        SetEnvironmentVariableW(L"TEMP", folder_->path().c_str());
    }
    ~PrivateTempFolder() {
        SetEnvironmentVariableW(L"TMP", tmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        delete folder_;
    }
    PrivateTempFolder(const PrivateTempFolder &) = delete;
    PrivateTempFolder &operator=(const PrivateTempFolder &) = delete;

    const std::wstring &path() const { return folder_->path(); }
    std::map<std::wstring, Item> contents() const { return Tree(folder_->path()); }

private:
    static void Save(const wchar_t *name, std::wstring &value) {
        wchar_t buffer[MAX_PATH * 2];
        DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
        // On success n is the length without the terminator. A variable that is not set gives 0,
        // and one too long gives the size needed; both leave the value empty.
        value.assign(buffer, n < MAX_PATH * 2 ? n : 0);
    }
    test::TempDir *folder_;
    std::wstring tmp_, temp_;
};

// A GUID in its registry form, as the writer names its temporary files.
inline bool IsGuidName(const std::wstring &name) {
    if (name.size() != 38 || name.front() != L'{' || name.back() != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        wchar_t c = name[i];
        // The braces take indexes 0 and 37. Groups of 8, 4, 4, 4 and 12 digits between them put
        // the hyphens at 9, 14, 19 and 24. Lower-case digits are refused.
        bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? c != L'-' : !((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    }
    return true;
}

}  // namespace kxhost
