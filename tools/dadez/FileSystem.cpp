#include "FileSystem.h"

#include <cstring>
#include <cwchar>
#include <set>
#include <tuple>
#include <utility>

#include "Glob.h"

namespace FileSystem {

namespace {

// A path as the system's calls take it at any length: the long form from
// where CreateDirectoryW would need it (MAX_PATH less 12) on.
std::wstring ForSystem(const std::wstring &path) {
    if (path.size() < MAX_PATH - 12 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    return LongForm(FullPath(path));
}

DWORD AttributesOf(const std::wstring &path) { return GetFileAttributesW(ForSystem(path).c_str()); }

bool IsDots(const wchar_t *name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

// Folder and file identity: volume serial number and file index.
bool IdentityOf(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE h = CreateFileW(ForSystem(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
    wchar_t base[MAX_PATH + 1];  // the temporary folder's path is at most MAX_PATH units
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
    HANDLE listing = FindFirstFileW(ForSystem(path + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") empty = false;
    } while (empty && FindNextFileW(listing, &found));
    FindClose(listing);
    return empty;
}

bool ReadFileStart(const std::wstring &path, unsigned char *bytes, size_t count) {
    HANDLE file = CreateFileW(ForSystem(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    bool read = ReadFile(file, bytes, static_cast<DWORD>(count), &got, nullptr) && got == count;
    CloseHandle(file);
    return read;
}

uint64_t FileSize(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(ForSystem(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

FolderTotals ScanFolder(const std::wstring &folder, bool leaveOutDotNames,
                        const std::vector<std::wstring> &skipPatterns, ScanWatch *watch) {
    FolderTotals totals;
    // Every folder met, with its parent, so that a link can be checked against
    // the folders on its way: the library follows links to folders, and so
    // does this walk, but not into a folder that holds the link, nor into a
    // folder it already entered through a link or below one (the library
    // packs such a folder once, where its walk first reaches it). Identities
    // are read only where a link is met: below plain folders alone, no folder
    // can be one the walk is already in, and opening every folder to ask
    // would cost more than listing it. The walk goes down in the library's
    // order (each subfolder in listing order, all below it before the next),
    // so that both take the same link of several to one folder.
    struct Folder {
        Folder(size_t up, unsigned links) : parent(up), linksOnWay(links) {}
        size_t parent;
        unsigned linksOnWay;  // links on the way down to it, its own included
        bool looked = false;  // its identity was asked for
        bool known = false;   // and could be read
        BY_HANDLE_FILE_INFORMATION identity = {};
    };
    struct Subfolder {
        std::wstring path;  // long form
        std::wstring relative;
        bool link;
    };
    // A folder being walked: its subfolders, in listing order, still to go down.
    struct Frame {
        size_t index;
        std::wstring path;
        std::vector<Subfolder> subfolders;
        size_t next = 0;
    };
    const size_t kNoParent = static_cast<size_t>(-1);
    std::vector<Folder> folders;
    std::set<std::tuple<DWORD, DWORD, DWORD>> entered;  // identities of folders entered through links
    const std::wstring root = FullPath(folder);
    folders.emplace_back(kNoParent, 0);
    // `path` is the folder `parent` being listed; the paths of the folders
    // above it are its own, cut short one component a step.
    enum class Verdict { Enter, LeadsBack, ReachedAgain };
    auto judge = [&folders, &entered, kNoParent](const std::wstring &child, const std::wstring &path, size_t parent,
                                                 BY_HANDLE_FILE_INFORMATION &target, bool &read) {
        read = IdentityOf(child, target);
        if (!read) return Verdict::Enter;  // cannot be listed anyway
        std::wstring at = path;
        for (size_t index = parent; index != kNoParent; index = folders[index].parent) {
            Folder &place = folders[index];
            if (!place.looked) {
                place.looked = true;
                place.known = IdentityOf(at, place.identity);
            }
            if (place.known && SameIdentity(place.identity, target)) return Verdict::LeadsBack;
            size_t cut = at.find_last_of(L'\\');
            if (cut != std::wstring::npos) at.resize(cut);
        }
        auto key = std::make_tuple(target.dwVolumeSerialNumber, target.nFileIndexHigh, target.nFileIndexLow);
        if (entered.count(key)) return Verdict::ReachedAgain;
        return Verdict::Enter;
    };
    // Lists one folder: its files counted, its subfolders kept for the walk.
    auto list = [&](size_t index, std::wstring path, const std::wstring &base) {
        Frame frame;
        frame.index = index;
        WIN32_FIND_DATAW found;
        HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (listing == INVALID_HANDLE_VALUE) {
            if (index != 0) totals.unlisted.push_back(base);
            frame.path = std::move(path);
            return frame;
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
                bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                frame.subfolders.push_back({path + L"\\" + name, std::move(itemRelative), link});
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
        frame.subfolders.shrink_to_fit();
        frame.path = std::move(path);
        if (watch) watch->found(totals.files, totals.bytes);
        return frame;
    };

    // No recursion, so a tree of any depth costs no stack.
    std::vector<Frame> way;
    if (watch && watch->stopped()) {
        totals.complete = false;
        return totals;
    }
    way.push_back(list(0, LongForm(root), L""));
    while (!way.empty()) {
        if (watch && watch->stopped()) {
            totals.complete = false;
            break;
        }
        // No archive holds more: the library stops there too, and says so.
        if (totals.files > kMostEntries) break;
        Frame &top = way.back();
        if (top.next == top.subfolders.size()) {
            way.pop_back();
            continue;
        }
        Subfolder sub = std::move(top.subfolders[top.next++]);
        size_t parent = top.index;
        unsigned links = folders[parent].linksOnWay + (sub.link ? 1 : 0);
        BY_HANDLE_FILE_INFORMATION target = {};
        bool identified = false;
        if (links > 0) {
            // A link back to a folder on the way is a cycle: the writers do
            // not walk round it, nor does this walk; nor do they walk again a
            // folder reached through another link.
            if (judge(sub.path, top.path, parent, target, identified) != Verdict::Enter) continue;
        }
        folders.emplace_back(parent, links);
        if (identified) {
            Folder &entry = folders.back();
            entry.looked = entry.known = true;
            entry.identity = target;
            auto key = std::make_tuple(target.dwVolumeSerialNumber, target.nFileIndexHigh, target.nFileIndexLow);
            entered.insert(key);
        }
        size_t index = folders.size() - 1;
        Frame next = list(index, std::move(sub.path), sub.relative);  // `top` may move as `way` grows
        way.push_back(std::move(next));
    }
    return totals;
}

}  // namespace FileSystem
