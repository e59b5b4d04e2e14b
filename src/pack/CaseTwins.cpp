#include "pack/CaseTwins.h"

#include "platform/CaseFolding.h"

CaseTwins::CaseTwins() : collisions_(FoldLikeTheFileSystem) {}

void CaseTwins::reset() {
    collisions_.reset();
    sources_.clear();
}

std::wstring CaseTwins::whyNot(const std::wstring &entryName, bool isFolder) {
    uint32_t earlier = 0;
    std::wstring where;
    EntryCollisions::Clash clash = collisions_.check(entryName, isFolder, earlier, where);
    if (clash == EntryCollisions::Clash::None || earlier >= sources_.size()) return std::wstring();
    const std::wstring &first = sources_[earlier].path;
    switch (clash) {
    case EntryCollisions::Clash::SameFile:
        return L"its name differs only in case from that of '" + first +
               L"', packed before it: unpacked, both would be one file";
    case EntryCollisions::Clash::FileOverFolder:
        return (sources_[earlier].folder ? L"its name differs only in case from that of the folder '"
                                         : L"its name differs only in case from that of a folder holding '") +
               first + L"', packed before it: unpacked, the file would need the folder's place";
    case EntryCollisions::Clash::FolderOverFile:
    case EntryCollisions::Clash::None:
        break;
    }
    return L"its path names a folder whose name differs only in case from that of '" + first +
           L"', packed before it: unpacked, the folder would need that file's place";
}

void CaseTwins::added(const std::wstring &entryName, bool isFolder, const std::wstring &sourcePath) {
    uint32_t place = static_cast<uint32_t>(sources_.size());
    sources_.push_back({sourcePath, isFolder});
    collisions_.foldersMade(entryName, isFolder, place);
    if (!isFolder) collisions_.fileMade(entryName, place);
}
