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
    // Taken once per call: the destination may itself be reached through a link.
    volume_ = DestinationRules::VolumeNaming();
    Handles::File root(CreateFileW(SystemPath(root_).get(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION rootInfo;
    std::wstring rootInVolume;
    bool inVolume = root.valid() && GetFileInformationByHandle(root.get(), &rootInfo) &&
                    NativeCalls::NameWithinVolume(root.get(), rootInVolume);
    // Where the system cannot name the destination itself, its volume is named
    // by the drive or share of its path as given.
    DestinationRules::VolumeNaming byPath;
    if (inVolume) byPath = DestinationRules::NamingOf(DestinationRules::WithoutLongPrefix(root_), rootInVolume, rootInfo.dwVolumeSerialNumber);
    finalPaths_ = root.valid() && FinalPathOfHandle(root.get(), finalRoot_, byPath);
    if (!finalPaths_) finalRoot_ = root_;
    else if (inVolume) volume_ = DestinationRules::NamingOf(finalRoot_, rootInVolume, rootInfo.dwVolumeSerialNumber);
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
    ownAttributesSet_ = false;
    fileStep_ = FileStep::Overwrite;
    parts_.clear();
    folderCount_ = 0;
    std::wstring full;
    // Without a full path there is nothing to look at; the steps after fail on their own.
    if (!prepare(destination) || !FullPathOf(outputPath.c_str(), full) ||
        !DestinationRules::ComponentsBelow(root_, full, parts_))
        return Verdict::Inside;
    folderCount_ = isDirectory ? parts_.size() : parts_.size() - 1;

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

// The one look at a file entry's own name; what exists there is looked into.
bool DestinationGuard::lookAtFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    ExistingItem item;
    lookInto(path, attributes, item, false);
    fileExists_ = true;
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
            if (created) RemoveThrough(handle.get());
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
    RemoveThrough(output.get());
    output.close();
    return Creation::LinkOutside;
}

// What CREATE_ALWAYS does to an existing file, done in steps so that nothing
// is changed before its handle is known to lie inside: a file outside the
// destination that a planted link leads to keeps its content.
DestinationGuard::Creation DestinationGuard::overwrite(const std::wstring &outputPath, DWORD attributes,
                                                       Handles::File &output) {
    output.reset(CreateFileW(SystemPath(outputPath).get(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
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
    // The system refuses to overwrite a hidden or system file with a file
    // that would not keep those attributes. (A read-only file was refused by
    // the open, where the system refuses it.)
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (info.dwFileAttributes & kept & ~attributes) {
        output.close();
        SetLastError(ERROR_ACCESS_DENIED);
        return Creation::Failed;
    }
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE;
    if (!SetEndOfFile(output.get()) ||
        !SetFileInformationByHandle(output.get(), FileBasicInfo, &basic, sizeof basic)) {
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

DestinationGuard::Creation DestinationGuard::createFile(const std::wstring &outputPath, DWORD attributes,
                                                        Handles::File &output) {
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
        output.reset(CreateFileW(SystemPath(outputPath).get(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, attributes,
                                 nullptr));
        if (output.valid()) return keepIfInside(output);
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Creation::Failed;
        // Something is there that the look did not see (a link leading nowhere
        // is invisible to it under some systems) or that appeared since: look
        // again, and refuse what still cannot be seen.
        if (attempt == 1 || GetFileAttributesW(SystemPath(outputPath).get()) == INVALID_FILE_ATTRIBUTES)
            return Creation::LinkOutside;
        if (!lookAtFile(outputPath)) return Creation::LinkOutside;
    }
    return Creation::LinkOutside;
}
