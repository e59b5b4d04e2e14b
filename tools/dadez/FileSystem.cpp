#include "FileSystem.h"

#include <cstring>
#include <cwchar>
#include <utility>

#include "Glob.h"

namespace FileSystem {

namespace {

DWORD AttributesOf(const std::wstring &path) { return GetFileAttributesW(path.c_str()); }

bool IsDots(const wchar_t *name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

// Folder and file identity: volume serial number and file index.
bool IdentityOf(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The path without its final component, or empty at a root.
std::wstring ParentOf(const std::wstring &path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
    size_t at = trimmed.find_last_of(L"\\/");
    if (at == std::wstring::npos) return L"";
    std::wstring parent = trimmed.substr(0, at);
    if (parent.empty() || parent == L"\\\\?" || parent == L"\\\\?\\UNC") return L"";
    if (parent.back() == L':') return parent + L"\\";  // the drive's root, still to be looked at
    return parent;
}

}  // namespace

std::wstring LongForm(const std::wstring &fullPath) {
    if (fullPath.compare(0, 4, L"\\\\?\\") == 0) return fullPath;
    if (fullPath.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    return L"\\\\?\\" + fullPath;
}

bool SameObject(const std::wstring &a, const std::wstring &b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return IdentityOf(a, first) && IdentityOf(b, second) && SameIdentity(first, second);
}

bool LiesInside(const std::wstring &folder, const std::wstring &path) {
    BY_HANDLE_FILE_INFORMATION base;
    if (!IdentityOf(folder, base)) return false;
    for (std::wstring at = path; !at.empty(); at = ParentOf(at)) {
        BY_HANDLE_FILE_INFORMATION info;
        if (IdentityOf(at, info) && SameIdentity(info, base)) return true;
    }
    return false;
}

void CloseHandlesTo(const std::wstring &path) {
    BY_HANDLE_FILE_INFORMATION target;
    if (!IdentityOf(path, target)) return;
    // Handle values are multiples of four, given out from the lowest free one;
    // this process holds a few dozen.
    const uintptr_t kHandleValues = 1u << 14;
    for (uintptr_t value = 4; value < kHandleValues; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (GetFileType(handle) != FILE_TYPE_DISK) continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(handle, &info) && SameIdentity(info, target)) CloseHandle(handle);
    }
}

bool RemoveTree(const std::wstring &path) {
    std::wstring root = LongForm(FullPath(path));
    DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(root.c_str(), FILE_ATTRIBUTE_NORMAL);
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(root.c_str()) != 0
                                                       : DeleteFileW(root.c_str()) != 0;
    }
    // Depth first without recursion: a folder is removed once it is empty.
    std::vector<std::wstring> pending{root};
    std::vector<std::wstring> folders;
    while (!pending.empty()) {
        std::wstring folder = pending.back();
        pending.pop_back();
        folders.push_back(folder);
        WIN32_FIND_DATAW found;
        HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE) continue;
        do {
            if (IsDots(found.cFileName)) continue;
            std::wstring item = folder + L"\\" + found.cFileName;
            bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (isFolder) {
                pending.push_back(item);
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A link to a folder: the link goes, never what it leads to.
                if (!RemoveDirectoryW(item.c_str())) DeleteFileW(item.c_str());
            } else {
                SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(item.c_str());
            }
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }
    for (size_t i = folders.size(); i-- > 0;) {
        SetFileAttributesW(folders[i].c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW(folders[i].c_str());
    }
    return GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool CreateTemporaryFolder(const std::wstring &prefix, std::wstring &path) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) return false;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[96];
        _snwprintf(name, 95, L"%ls%lu-%llu-%u", prefix.c_str(), GetCurrentProcessId(),
                   static_cast<unsigned long long>(GetTickCount64()), attempt);
        name[95] = L'\0';
        path = std::wstring(base) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

namespace {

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
                        const std::vector<std::wstring> &skipPatterns, ScanWatch *watch) {
    FolderTotals totals;
    // Every folder met, with its parent, so that a link can be checked against
    // the folders on its way: the library follows links to folders, and so
    // does this walk, but not into a folder that holds the link. Identities
    // are read only where a link is met: below plain folders alone, no folder
    // can be one the walk is already in, and opening every folder to ask
    // would cost more than listing it.
    struct Folder {
        Folder(std::wstring p, std::wstring r, size_t up, unsigned links)
            : path(std::move(p)), relative(std::move(r)), parent(up), linksOnWay(links) {}
        std::wstring path;  // long form; dropped once listed, so a deep tree costs no more than its width
        std::wstring relative;
        size_t parent;
        unsigned linksOnWay;  // links on the way down to it, its own included
        bool looked = false;  // its identity was asked for
        bool known = false;   // and could be read
        BY_HANDLE_FILE_INFORMATION identity = {};
    };
    const size_t kNoParent = static_cast<size_t>(-1);
    std::vector<Folder> folders;
    const std::wstring root = FullPath(folder);
    folders.emplace_back(LongForm(root), L"", kNoParent, 0);
    // `path` is the folder `parent` being listed; the paths of the folders
    // above it are its own, cut short one component a step.
    auto linksBack = [&folders, kNoParent](const std::wstring &child, const std::wstring &path, size_t parent) {
        BY_HANDLE_FILE_INFORMATION target;
        if (!IdentityOf(child, target)) return false;  // cannot be listed anyway
        std::wstring at = path;
        for (size_t index = parent; index != kNoParent; index = folders[index].parent) {
            Folder &place = folders[index];
            if (!place.looked) {
                place.looked = true;
                place.known = IdentityOf(at, place.identity);
            }
            if (place.known && SameIdentity(place.identity, target)) return true;
            size_t cut = at.find_last_of(L'\\');
            if (cut != std::wstring::npos) at.resize(cut);
        }
        return false;
    };

    // No recursion, so a tree of any depth costs no stack.
    std::vector<size_t> pending{0};
    while (!pending.empty()) {
        if (watch && watch->stopped()) {
            totals.complete = false;
            break;
        }
        size_t index = pending.back();
        pending.pop_back();
        // Moved out: the list of folders grows while this one is listed.
        const std::wstring path = std::move(folders[index].path), base = std::move(folders[index].relative);
        folders[index].path.clear();
        folders[index].path.shrink_to_fit();
        folders[index].relative.shrink_to_fit();
        WIN32_FIND_DATAW found;
        HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE) {
            if (index != 0) totals.unlisted.push_back(base);
            continue;
        }
        bool holdsAny = false;
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            holdsAny = true;
            if (leaveOutDotNames && name[0] == L'.') {
                ++totals.dotNames;
                continue;
            }
            std::wstring itemRelative = base.empty() ? name : base + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Walking on below the library's reach would cost much (each
                // call resolves the whole path) and find nothing it can pack.
                if (root.size() + 1 + itemRelative.size() > kLongestLibraryPath) {
                    totals.beyondReach.push_back(itemRelative);
                    continue;
                }
                std::wstring child = path + L"\\" + name;
                bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                unsigned links = folders[index].linksOnWay + (link ? 1 : 0);
                // A link back to a folder on the way is a cycle: the writers
                // do not walk round it, nor does this walk.
                if (links > 0 && linksBack(child, path, index)) continue;
                folders.emplace_back(std::move(child), itemRelative, index, links);
                pending.push_back(folders.size() - 1);
            } else if (!Glob::ShouldSkip(skipPatterns, itemRelative)) {
                uint64_t size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
                ++totals.files;
                totals.bytes += size;
                totals.names.push_back(itemRelative);
                totals.sizes.push_back(size);
            }
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
        if (leaveOutDotNames && !holdsAny && index != 0) ++totals.emptyFolders;
        if (watch) watch->found(totals.files, totals.bytes);
    }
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
