#include "util/DestinationGuard.h"

#include "util/FileUtils.h"

using DestinationRules::ExistingItem;
using DestinationRules::FileStep;
using DestinationRules::FolderStep;

namespace {

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The final path of what `path` leads to, links followed; false when it cannot
// be opened or named. Folders need backup semantics to be opened at all.
bool FinalPathOf(const std::wstring &path, std::wstring &finalPath, BY_HANDLE_FILE_INFORMATION *info) {
    Handles::File handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return false;
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length = GetFinalPathNameByHandleW(handle.get(), &buffer[0], static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            finalPath = DestinationRules::WithoutLongPrefix(buffer);
            if (finalPath.size() > 3 && finalPath.back() == L'\\') finalPath.pop_back();
            return !info || GetFileInformationByHandle(handle.get(), info);
        }
        buffer.assign(length + 1, L'\0');
    }
    return false;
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
    if (!FinalPathOf(root_, finalRoot_, nullptr)) finalRoot_ = root_;
    prepared_ = true;
    return true;
}

void DestinationGuard::lookInto(const std::wstring &path, DWORD attributes, ExistingItem &item,
                                bool rootItself) const {
    item.reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    BY_HANDLE_FILE_INFORMATION info;
    std::wstring finalPath;
    item.resolved = FinalPathOf(path, finalPath, &info);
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
    for (size_t i = 1; i <= folderCount_; ++i) {
        std::wstring key = DestinationRules::FolderKey(parts_, i);
        auto known = folders_.find(key);
        if (known != folders_.end()) {
            if (i == parts_.size()) folderIsLink_ = known->second;
            continue;
        }
        std::wstring path = JoinBelow(root_, parts_, i);
        DWORD attributes = GetFileAttributesW(path.c_str());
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
        folders_.emplace(key, link);
        if (i == parts_.size()) folderIsLink_ = link;
    }
    if (isDirectory) return Verdict::Inside;
    return lookAtFile(JoinBelow(root_, parts_, parts_.size())) ? Verdict::Inside : Verdict::LinkOutside;
}

// The one look at a file entry's own name; what exists there is looked into.
bool DestinationGuard::lookAtFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    ExistingItem item;
    lookInto(path, attributes, item, false);
    fileExists_ = true;
    fileStep_ = DestinationRules::JudgeExistingFile(item);
    return fileStep_ != FileStep::LeadsOutside;
}

void DestinationGuard::foldersCreated() {
    for (size_t i = 1; i <= folderCount_; ++i)
        folders_.emplace(DestinationRules::FolderKey(parts_, i), false);
    foldersExist_ = true;
}

DestinationGuard::Creation DestinationGuard::createFile(const std::wstring &outputPath, DWORD attributes,
                                                        Handles::File &output) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD disposition = CREATE_NEW;
        if (fileExists_) {
            switch (fileStep_) {
            case FileStep::LeadsOutside:
                return Creation::LinkOutside;
            case FileStep::Refuse:
                // What the system answers for a read-only file, without touching it.
                SetLastError(ERROR_ACCESS_DENIED);
                return Creation::Failed;
            case FileStep::Replace:
                if (!DeleteFileW(outputPath.c_str()) && !IsMissingError(GetLastError())) return Creation::Failed;
                break;
            case FileStep::Overwrite:
                disposition = CREATE_ALWAYS;
                break;
            }
        }
        output.reset(CreateFileW(outputPath.c_str(), GENERIC_WRITE, 0, nullptr, disposition, attributes, nullptr));
        if (output.valid()) return Creation::Created;
        DWORD error = GetLastError();
        if (disposition != CREATE_NEW || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
            return Creation::Failed;
        // Something is there that the look did not see (a link leading nowhere
        // is invisible to it under some systems) or that appeared since: look
        // again, and refuse what still cannot be seen.
        if (attempt == 1 || GetFileAttributesW(outputPath.c_str()) == INVALID_FILE_ATTRIBUTES)
            return Creation::LinkOutside;
        if (!lookAtFile(outputPath)) return Creation::LinkOutside;
    }
    return Creation::LinkOutside;
}
