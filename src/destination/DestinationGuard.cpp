#include "destination/DestinationGuard.h"

#include "platform/FileUtils.h"
#include "platform/NativeCalls.h"

using DestinationRules::ExistingItem;
using DestinationRules::FileStep;
using DestinationRules::FolderStep;

namespace {

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Folder handles held at once, beyond the chain of the entry at hand.
const size_t kHeldFolders = 64;
const ACCESS_MASK kFolderAccess = FILE_READ_ATTRIBUTES | FILE_TRAVERSE;

enum class Listed { Same, Link, Other };

// Whether `opened`, just opened by `name` inside the held folder `parent`, is
// the very item that folder lists under that name (by file id), or whether
// the name is a link there now. Unlike a final path, which some systems work
// out again from the path after the open, the listing and the handle's id
// tell what was opened, however a link on the way changes meanwhile.
Listed WhatWasOpened(HANDLE parent, const std::wstring &name, HANDLE opened) {
    ULONG attributes = 0;
    ULONGLONG listedId = 0;
    if (!NativeCalls::ListedEntry(parent, name, attributes, listedId)) return Listed::Other;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Listed::Link;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened, &info)) return Listed::Other;
    ULONGLONG id = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id == listedId ? Listed::Same : Listed::Other;
}

HANDLE OpenFolderByPath(const std::wstring &path) {
    return CreateFileW(SystemPath(path).get(), kFolderAccess | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path of what `handle` was opened on as named within its volume, for
// a system that cannot name it whole.
bool FinalPathWithinVolume(HANDLE handle, const DestinationRules::VolumeNaming &volume, std::wstring &finalPath) {
    BY_HANDLE_FILE_INFORMATION info;
    std::wstring inVolume;
    return GetFileInformationByHandle(handle, &info) && NativeCalls::NameWithinVolume(handle, inVolume) &&
           DestinationRules::FinalPathInVolume(volume, info.dwVolumeSerialNumber, inVolume, finalPath);
}

// The final path of what `handle` was opened on; false when the system cannot name it.
bool FinalPathOfHandle(HANDLE handle, std::wstring &finalPath, const DestinationRules::VolumeNaming &volume) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length = GetFinalPathNameByHandleW(handle, &buffer[0], static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return GetLastError() == ERROR_MORE_DATA && FinalPathWithinVolume(handle, volume, finalPath);
        if (length < buffer.size()) {
            buffer.resize(length);
            finalPath = DestinationRules::WithoutLongPrefix(buffer);
            if (finalPath.size() > 3 && finalPath.back() == L'\\') finalPath.pop_back();
            return true;
        }
        buffer.assign(length + 1, L'\0');
    }
    return FinalPathWithinVolume(handle, volume, finalPath);
}

// The final path of what `path` leads to, links followed; false when it cannot
// be opened or named. Folders need backup semantics to be opened at all.
bool FinalPathOf(const std::wstring &path, std::wstring &finalPath, BY_HANDLE_FILE_INFORMATION *info,
                 const DestinationRules::VolumeNaming &volume) {
    Handles::File handle(CreateFileW(SystemPath(path).get(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid() || !FinalPathOfHandle(handle.get(), finalPath, volume)) return false;
    return !info || GetFileInformationByHandle(handle.get(), info);
}

// Removes what `handle` was opened on (with DELETE access) when it is closed;
// the system's reason as the last error when it cannot.
bool RemoveThrough(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool SamePathIgnoringAsciiCase(const std::wstring &a, const std::wstring &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

std::wstring JoinBelow(const std::wstring &root, const std::vector<std::wstring> &parts, size_t count) {
    std::wstring path = root;
    for (size_t i = 0; i < count; ++i) {
        if (path.back() != L'\\') path += L'\\';
        path += parts[i];
    }
    return path;
}

}  // namespace

void DestinationGuard::reset() {
    prepared_ = false;
    relative_ = false;
    held_.clear();
    rootHandle_.close();
    destination_.clear();
    root_.clear();
    finalRoot_.clear();
    folders_.clear();
}

bool DestinationGuard::prepare(const wchar_t *destination) {
    if (prepared_ && destination_ == destination) return true;
    reset();
    destination_ = destination;
    if (!FullPathOf(destination, root_)) return false;
    if (root_.size() > 3 && root_.back() == L'\\') root_.pop_back();
    // Taken once per call: the destination may itself be reached through a
    // link. Its handle is held for the call: the top of every creation.
    rootHandle_.reset(OpenFolderByPath(root_));
    volume_ = DestinationRules::VolumeNaming();
    BY_HANDLE_FILE_INFORMATION rootInfo;
    std::wstring rootInVolume;
    bool inVolume = rootHandle_.valid() && GetFileInformationByHandle(rootHandle_.get(), &rootInfo) &&
                    NativeCalls::NameWithinVolume(rootHandle_.get(), rootInVolume);
    // Where the system cannot name the destination itself, its volume is named
    // by the drive or share of its path as given.
    DestinationRules::VolumeNaming byPath;
    if (inVolume)
        byPath = DestinationRules::NamingOf(DestinationRules::WithoutLongPrefix(root_), rootInVolume,
                                            rootInfo.dwVolumeSerialNumber);
    finalPaths_ = rootHandle_.valid() && FinalPathOfHandle(rootHandle_.get(), finalRoot_, byPath);
    if (!finalPaths_) finalRoot_ = root_;
    else if (inVolume) volume_ = DestinationRules::NamingOf(finalRoot_, rootInVolume, rootInfo.dwVolumeSerialNumber);
    relative_ = rootHandle_.valid() && NativeCalls::CanOpenRelative();
    prepared_ = true;
    return true;
}

void DestinationGuard::lookInto(const std::wstring &path, DWORD attributes, ExistingItem &item,
                                bool rootItself) const {
    item.reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    BY_HANDLE_FILE_INFORMATION info;
    std::wstring finalPath;
    item.resolved = FinalPathOf(path, finalPath, &info, volume_);
    if (!item.resolved) return;
    item.within = DestinationRules::LiesWithin(finalRoot_, finalPath, rootItself);
    item.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    item.linkCount = info.nNumberOfLinks;
}

DestinationGuard::Verdict DestinationGuard::check(const wchar_t *destination, const std::wstring &outputPath,
                                                  bool isDirectory) {
    foldersExist_ = false;
    folderIsLink_ = false;
    fileExists_ = false;
    fileIsLink_ = false;
    ownAttributesSet_ = false;
    fileStep_ = FileStep::Overwrite;
    parts_.clear();
    longName_.clear();
    folderCount_ = 0;
    // Handles of earlier entries' folders are let go in bulk, between entries.
    if (held_.size() >= kHeldFolders) held_.clear();
    std::wstring full;
    // Without a full path there is nothing to look at; the steps after fail on their own.
    if (!prepare(destination) || !FullPathOf(outputPath.c_str(), full) ||
        !DestinationRules::ComponentsBelow(root_, full, parts_))
        return Verdict::Inside;
    folderCount_ = isDirectory ? parts_.size() : parts_.size() - 1;
    takeLongName();

    // Folders from the top: the first missing one ends the look, as nothing
    // can exist below it.
    foldersExist_ = true;
    bool parentMade = false;
    for (size_t i = 1; i <= folderCount_; ++i) {
        std::wstring key = DestinationRules::FolderKey(parts_, i);
        auto known = folders_.find(key);
        if (known != folders_.end()) {
            if (i == parts_.size()) folderIsLink_ = known->second.link;
            parentMade = known->second.made;
            continue;
        }
        parentMade = false;
        std::wstring path = JoinBelow(root_, parts_, i);
        DWORD attributes = GetFileAttributesW(SystemPath(path).get());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Missing, or a file where a folder must go: folder creation reports it.
            foldersExist_ = false;
            return Verdict::Inside;
        }
        ExistingItem item;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) lookInto(path, attributes, item, true);
        FolderStep step = DestinationRules::JudgeExistingFolder(item);
        if (step == FolderStep::LeadsOutside) return Verdict::LinkOutside;
        bool link = step == FolderStep::LinkInside;
        folders_.emplace(key, KnownFolder{link, false});
        if (i == parts_.size()) folderIsLink_ = link;
    }
    if (isDirectory) return Verdict::Inside;
    // In a folder this call created, only its own entries' files can be
    // there, and the collision set keeps those apart: nothing to look at. A
    // name that another process puts there meanwhile makes the file's
    // creation fail, and is looked at then (createFile).
    if (folderCount_ > 0 && parentMade) return Verdict::Inside;
    return lookAtFile(JoinBelow(root_, parts_, parts_.size())) ? Verdict::Inside : Verdict::LinkOutside;
}

// Only a component with a tilde can be a short name the system made; the
// deepest such component that exists gives the long form of all above it.
void DestinationGuard::takeLongName() {
    for (size_t count = parts_.size(); count > 0; --count) {
        if (parts_[count - 1].find(L'~') == std::wstring::npos) continue;
        std::wstring path = JoinBelow(root_, parts_, count);
        std::wstring longPath(path.size() + MAX_PATH, L'\0');
        DWORD length = GetLongPathNameW(SystemPath(path).get(), &longPath[0], static_cast<DWORD>(longPath.size()));
        if (length >= longPath.size()) {
            longPath.assign(length + 1, L'\0');
            length = GetLongPathNameW(SystemPath(path).get(), &longPath[0], static_cast<DWORD>(longPath.size()));
        }
        if (length == 0 || length >= longPath.size()) continue;
        longPath.resize(length);
        // The last `count` components of the long path stand for the entry's first ones.
        std::vector<std::wstring> longParts(count);
        size_t end = longPath.size();
        for (size_t i = count; i > 0; --i) {
            size_t slash = longPath.rfind(L'\\', end - 1);
            if (slash == std::wstring::npos || slash + 1 >= end) return;
            longParts[i - 1] = longPath.substr(slash + 1, end - slash - 1);
            end = slash;
        }
        bool changed = false;
        for (size_t i = 0; i < count; ++i) changed = changed || longParts[i] != parts_[i];
        if (!changed) return;
        for (size_t i = 0; i < parts_.size(); ++i) {
            if (i) longName_ += L'\\';
            longName_ += i < count ? longParts[i] : parts_[i];
        }
        return;
    }
}

// The one look at a file entry's own name; what exists there is looked into.
bool DestinationGuard::lookAtFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    ExistingItem item;
    lookInto(path, attributes, item, false);
    fileExists_ = true;
    fileIsLink_ = item.reparsePoint;
    fileStep_ = DestinationRules::JudgeExistingFile(item);
    return fileStep_ != FileStep::LeadsOutside;
}

bool DestinationGuard::liesInside(HANDLE handle, bool rootItself) const {
    // Where the system names nothing by its final path, not even the
    // destination, there is nothing to compare with.
    if (!finalPaths_) return true;
    std::wstring finalPath;
    return FinalPathOfHandle(handle, finalPath, volume_) && DestinationRules::LiesWithin(finalRoot_, finalPath, rootItself);
}

DestinationGuard::Creation DestinationGuard::createFolders(const std::wstring &folder, DWORD ownAttributes) {
    ownAttributesSet_ = false;
    std::wstring full;
    std::vector<std::wstring> parts;
    if (!prepared_ || !FullPathOf(folder.c_str(), full) || !DestinationRules::ComponentsBelow(root_, full, parts)) {
        // Not below the destination's path as given (the destination itself):
        // nothing of the entry's own to check.
        return CreateFolderPath(folder.c_str()) ? Creation::Created : Creation::Failed;
    }
    if (relative_) {
        Creation made = createFoldersIn(parts, ownAttributes);
        if (made == Creation::Created) foldersExist_ = true;
        return made;
    }
    Creation made = createFoldersBelow(parts, true, ownAttributes);
    // A folder remembered from an earlier entry may have gone since: once
    // more from the top, everything looked at.
    if (made == Creation::Failed && IsMissingError(GetLastError()))
        made = createFoldersBelow(parts, false, ownAttributes);
    if (made == Creation::Created) foldersExist_ = true;
    return made;
}

DestinationGuard::Creation DestinationGuard::createFoldersBelow(const std::vector<std::wstring> &parts,
                                                                bool trustKnown, DWORD ownAttributes) {
    for (size_t i = 1; i <= parts.size(); ++i) {
        std::wstring key = DestinationRules::FolderKey(parts, i);
        if (trustKnown && folders_.count(key)) continue;
        std::wstring path = JoinBelow(root_, parts, i);
        HANDLE opened = INVALID_HANDLE_VALUE;
        bool created = false;
        bool own = i == parts.size() && ownAttributes != 0;
        ACCESS_MASK access = FILE_READ_ATTRIBUTES | (own ? FILE_WRITE_ATTRIBUTES : 0);
        if (!NativeCalls::CreateOrOpenFolder(path, access, opened, created)) {
            if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return Creation::Failed;
            // Without the native layer, by path: the files below are still checked.
            if (!CreateFolderPath(path.c_str())) return Creation::Failed;
            folders_.emplace(key, KnownFolder{false, false});
            continue;
        }
        Handles::File handle(opened);
        if (!liesInside(handle.get(), false)) {
            if (created) return removeCreated(handle.get());
            return Creation::LinkOutside;
        }
        // A folder this call made is no link: its attributes go through the
        // handle that made it (the result ignored, as setFolderAttributes's is).
        if (own && created) {
            FILE_BASIC_INFO basic = {};
            basic.FileAttributes = ownAttributes;
            SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
            ownAttributesSet_ = true;
        }
        DWORD attributes = created ? 0 : GetFileAttributesW(SystemPath(path).get());
        folders_[key] = KnownFolder{attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT),
                                    created};
    }
    return Creation::Created;
}

DestinationGuard::Creation DestinationGuard::heldFolder(size_t count, HANDLE &folder) {
    if (count == 0) {
        folder = rootHandle_.get();
        return Creation::Created;
    }
    std::wstring key = DestinationRules::FolderKey(parts_, count);
    auto held = held_.find(key);
    if (held != held_.end()) {
        folder = held->second.get();
        return Creation::Created;
    }
    // Not held: opened from the nearest held folder down, each inside its
    // parent (made again where it went missing), and held from then on.
    std::vector<std::wstring> parts(parts_.begin(), parts_.begin() + static_cast<std::ptrdiff_t>(count));
    Creation made = createFoldersIn(parts, 0);
    if (made != Creation::Created) return made;
    held = held_.find(key);
    if (held == held_.end()) return Creation::Failed;
    folder = held->second.get();
    return Creation::Created;
}

DestinationGuard::Creation DestinationGuard::createFoldersIn(const std::vector<std::wstring> &parts,
                                                             DWORD ownAttributes) {
    HANDLE parent = rootHandle_.get();
    for (size_t i = 1; i <= parts.size(); ++i) {
        std::wstring key = DestinationRules::FolderKey(parts, i);
        auto held = held_.find(key);
        if (held != held_.end()) {
            parent = held->second.get();
            continue;
        }
        bool own = i == parts.size() && ownAttributes != 0;
        ACCESS_MASK access = kFolderAccess | (own ? FILE_WRITE_ATTRIBUTES : 0);
        HANDLE opened = INVALID_HANDLE_VALUE;
        bool created = false;
        if (!NativeCalls::OpenRelative(parent, parts[i - 1], access, kShareAll, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                                       opened, created))
            return Creation::Failed;
        Handles::File handle(opened);
        bool link = false;
        if (!created) {
            // An existing folder: the item its parent lists under that name,
            // or a link there that the look saw too and that leads inside.
            auto known = folders_.find(key);
            bool lookSawLink = known != folders_.end() && known->second.link;
            switch (WhatWasOpened(parent, parts[i - 1], handle.get())) {
            case Listed::Same:
                break;
            case Listed::Link:
                if (!lookSawLink || !liesInside(handle.get(), true)) return Creation::LinkOutside;
                link = true;
                break;
            case Listed::Other:
                return Creation::LinkOutside;
            }
        } else if (own) {
            // A folder this call made is no link: its attributes go through the
            // handle that made it (the result ignored, as setFolderAttributes's is).
            FILE_BASIC_INFO basic = {};
            basic.FileAttributes = ownAttributes;
            SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
            ownAttributesSet_ = true;
        }
        folders_[key] = KnownFolder{link, created};
        parent = handle.get();
        held_[key] = std::move(handle);
    }
    return Creation::Created;
}

DestinationGuard::Creation DestinationGuard::setFolderAttributes(const std::wstring &folder, DWORD attributes) {
    Handles::File handle(CreateFileW(SystemPath(folder).get(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return Creation::Failed;
    if (!liesInside(handle.get(), false)) return Creation::LinkOutside;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes;  // the times stay as they are (0)
    return SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic) ? Creation::Created
                                                                                           : Creation::Failed;
}

DestinationGuard::Creation DestinationGuard::keepIfInside(Handles::File &output) {
    if (liesInside(output.get(), false)) return Creation::Created;
    Creation removed = removeCreated(output.get());
    output.close();
    return removed;
}

// What this call created and then found outside: removed through its handle;
// when that fails, named, so that the caller reports it.
DestinationGuard::Creation DestinationGuard::removeCreated(HANDLE handle) {
    if (RemoveThrough(handle)) return Creation::LinkOutside;
    DWORD error = GetLastError();
    if (!FinalPathOfHandle(handle, leftOutside_, volume_)) leftOutside_.clear();
    SetLastError(error);
    return Creation::LeftOutside;
}

// What CREATE_ALWAYS does to an existing file, done in steps so that nothing
// is changed before its handle is known to lie inside: a file outside the
// destination that a planted link leads to keeps its content.
DestinationGuard::Creation DestinationGuard::overwrite(const std::wstring &outputPath, DWORD attributes,
                                                       Handles::File &output) {
    output.reset(CreateFileW(SystemPath(outputPath).get(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (!output.valid()) return Creation::Failed;
    if (!liesInside(output.get(), false)) {
        output.close();
        return Creation::LinkOutside;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(output.get(), &info)) {
        output.close();
        return Creation::Failed;
    }
    // Other names (hard links) made since the look: never emptied in place.
    if (info.nNumberOfLinks > 1) {
        output.close();
        Creation removed = removeExisting(outputPath);
        if (removed != Creation::Created) return removed;
        SetLastError(ERROR_FILE_NOT_FOUND);  // created anew by the caller
        return Creation::Failed;
    }
    if (DestinationRules::OverwriteDropsKeptAttributes(info.dwFileAttributes, attributes)) {
        output.close();
        SetLastError(ERROR_ACCESS_DENIED);
        return Creation::Failed;
    }
    if (!SetEndOfFile(output.get())) {
        DWORD error = GetLastError();
        output.close();
        SetLastError(error);
        return Creation::Failed;
    }
    return Creation::Created;
}

// Removes an existing name (a link itself, not what it leads to) through a
// handle known to lie inside.
DestinationGuard::Creation DestinationGuard::removeExisting(const std::wstring &outputPath) {
    Handles::File handle(CreateFileW(SystemPath(outputPath).get(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return IsMissingError(GetLastError()) ? Creation::Created : Creation::Failed;
    if (!liesInside(handle.get(), false)) return Creation::LinkOutside;
    return RemoveThrough(handle.get()) ? Creation::Created : Creation::Failed;
}

// After a creation that failed: true when the name was there already and is
// now known (looked at anew), so that one more attempt can follow; false with
// the call's answer in `refusal` otherwise (Failed keeps the system's error).
bool DestinationGuard::lookAgainAfterClash(const std::wstring &outputPath, int attempt, Creation &refusal) {
    DWORD error = GetLastError();
    refusal = Creation::Failed;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    // Something is there that the look did not see (a link leading nowhere
    // is invisible to it under some systems) or that appeared since: look
    // again, and refuse what still cannot be seen.
    refusal = Creation::LinkOutside;
    if (attempt == 1 || GetFileAttributesW(SystemPath(outputPath).get()) == INVALID_FILE_ATTRIBUTES) return false;
    return lookAtFile(outputPath);
}

DestinationGuard::Creation DestinationGuard::createFile(const std::wstring &outputPath, DWORD attributes,
                                                        Handles::File &output) {
    if (relative_ && !parts_.empty() && folderCount_ + 1 == parts_.size())
        return createFileIn(outputPath, attributes, output);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fileExists_) {
            switch (fileStep_) {
            case FileStep::LeadsOutside:
                return Creation::LinkOutside;
            case FileStep::Refuse:
                // What the system answers for a read-only file, without touching it.
                SetLastError(ERROR_ACCESS_DENIED);
                return Creation::Failed;
            case FileStep::Replace: {
                Creation removed = removeExisting(outputPath);
                if (removed != Creation::Created) return removed;
                break;
            }
            case FileStep::Overwrite: {
                Creation overwritten = overwrite(outputPath, attributes, output);
                // Gone since the look: created anew below.
                if (overwritten != Creation::Failed || !IsMissingError(GetLastError())) return overwritten;
                break;
            }
            }
        }
        // DELETE, so that a file that lands outside is removed through its handle.
        output.reset(CreateFileW(SystemPath(outputPath).get(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (output.valid()) return keepIfInside(output);
        Creation refusal = Creation::Failed;
        if (!lookAgainAfterClash(outputPath, attempt, refusal)) return refusal;
    }
    return Creation::LinkOutside;
}

// The file of the entry last checked, by its one name inside the held handle
// of its folder. A new file is made there (nothing can redirect it, so it
// needs no check); an existing one is opened without following a link its
// name may have become, checked, and judged by its own handle.
DestinationGuard::Creation DestinationGuard::createFileIn(const std::wstring &outputPath, DWORD attributes,
                                                          Handles::File &output) {
    HANDLE folder = INVALID_HANDLE_VALUE;
    Creation parent = heldFolder(parts_.size() - 1, folder);
    if (parent != Creation::Created) return parent;
    const std::wstring &name = parts_.back();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fileExists_) {
            switch (fileStep_) {
            case FileStep::LeadsOutside:
                return Creation::LinkOutside;
            case FileStep::Refuse:
                SetLastError(ERROR_ACCESS_DENIED);
                return Creation::Failed;
            case FileStep::Replace: {
                Creation removed = removeIn(folder, name);
                if (removed != Creation::Created) return removed;
                break;
            }
            case FileStep::Overwrite: {
                bool removed = false;
                Creation overwritten = overwriteIn(folder, name, attributes, output, removed);
                if (removed) break;
                if (overwritten != Creation::Failed || !IsMissingError(GetLastError())) return overwritten;
                break;
            }
            }
        }
        HANDLE created = INVALID_HANDLE_VALUE;
        bool made = false;
        // DELETE, so that an entry that fails can remove its file through this handle.
        if (NativeCalls::OpenRelative(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, FILE_CREATE,
                                      FILE_NON_DIRECTORY_FILE, created, made)) {
            output.reset(created);
            return Creation::Created;
        }
        Creation refusal = Creation::Failed;
        if (!lookAgainAfterClash(outputPath, attempt, refusal)) return refusal;
    }
    return Creation::LinkOutside;
}

// What CREATE_ALWAYS does to an existing file, done in steps so that nothing
// is changed before its handle is known to be what the name holds inside:
// the checks that refuse it (a folder, hidden or system attributes the entry
// would drop) as before, then the name is removed (`removed`) for the caller
// to make the file anew; only a file a link inside leads to is emptied in
// place, and only while it has no other names.
DestinationGuard::Creation DestinationGuard::overwriteIn(HANDLE folder, const std::wstring &name, DWORD attributes,
                                                         Handles::File &output, bool &removed) {
    removed = false;
    HANDLE opened = INVALID_HANDLE_VALUE;
    bool made = false;
    ULONG options = FILE_NON_DIRECTORY_FILE | (fileIsLink_ ? 0 : FILE_OPEN_REPARSE_POINT);
    if (!NativeCalls::OpenRelative(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, FILE_OPEN, options,
                                   opened, made))
        return Creation::Failed;
    output.reset(opened);
    // The item listed under the name, or a link the look saw too that leads
    // inside; a name that became a link since the look is not followed.
    Listed listed = WhatWasOpened(folder, name, output.get());
    if (listed == Listed::Other || (listed == Listed::Link && (!fileIsLink_ || !liesInside(output.get(), false)))) {
        output.close();
        return Creation::LinkOutside;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(output.get(), &info)) {
        DWORD error = GetLastError();
        output.close();
        SetLastError(error);
        return Creation::Failed;
    }
    // A folder where the file is to go fails as the system fails it.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        output.close();
        SetLastError(ERROR_ACCESS_DENIED);
        return Creation::Failed;
    }
    if (DestinationRules::OverwriteDropsKeptAttributes(info.dwFileAttributes, attributes)) {
        output.close();
        SetLastError(ERROR_ACCESS_DENIED);
        return Creation::Failed;
    }
    // A file under its own name is never emptied or written in place: it is
    // made anew under that name. Its link count, read through this handle,
    // could change the moment after (another process can put a hard link to
    // a file outside there and take it away again, leaving that file's only
    // name outside), so only a file this call creates is ever written.
    // Through a link the look saw leading inside, the file it leads to is
    // written as before, unless it has other names.
    // (Some systems show a link to a file as the file itself: what the handle
    // leads to is then told by its final path, not the name's.)
    bool throughLink = fileIsLink_;
    std::wstring finalPath;
    if (!throughLink && finalPaths_ && FinalPathOfHandle(output.get(), finalPath, volume_))
        throughLink = !SamePathIgnoringAsciiCase(finalPath, JoinBelow(finalRoot_, parts_, parts_.size()));
    if (throughLink && !liesInside(output.get(), false)) {
        output.close();
        return Creation::LinkOutside;
    }
    if (!throughLink || info.nNumberOfLinks > 1) {
        bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        output.close();
        Creation gone = removeIn(folder, name);
        removed = gone == Creation::Created;
        if (gone != Creation::Failed || !readOnly || info.nNumberOfLinks > 1) return gone;
        // A read-only file that the system let this call open for writing
        // (as it lets an administrator) but not remove: emptied in place, as
        // the system would, once opened and judged again.
        if (!NativeCalls::OpenRelative(folder, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN, options,
                                       opened, made))
            return Creation::Failed;
        output.reset(opened);
        if (WhatWasOpened(folder, name, output.get()) != Listed::Same ||
            !GetFileInformationByHandle(output.get(), &info) || info.nNumberOfLinks > 1 ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            output.close();
            return Creation::LinkOutside;
        }
    }
    if (!SetEndOfFile(output.get())) {
        DWORD error = GetLastError();
        output.close();
        SetLastError(error);
        return Creation::Failed;
    }
    return Creation::Created;
}

// Removes the name itself (a link, not what it leads to) inside the held
// folder; a name that is gone already is fine.
DestinationGuard::Creation DestinationGuard::removeIn(HANDLE folder, const std::wstring &name) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    bool made = false;
    if (!NativeCalls::OpenRelative(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                   FILE_OPEN_REPARSE_POINT, opened, made))
        return IsMissingError(GetLastError()) ? Creation::Created : Creation::Failed;
    Handles::File handle(opened);
    Listed listed = WhatWasOpened(folder, name, handle.get());
    if (listed == Listed::Other || (listed == Listed::Link && !liesInside(handle.get(), false)))
        return Creation::LinkOutside;
    return RemoveThrough(handle.get()) ? Creation::Created : Creation::Failed;
}
