#include "pack/FolderWay.h"
#include "platform/FileUtils.h"

#include "platform/Handles.h"

bool IdentityOf(const std::wstring &path, FolderIdentity &identity) {
    // No access is asked for, so nobody is kept out; folders need backup
    // semantics to be opened at all.
    Handles::File handle(CreateFileW(SystemPath(path).get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    return true;
}

void FolderWay::enter(const std::wstring &folder, DWORD attributes) {
    Place place;
    place.path = folder;
    place.link = !places_.empty() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (place.link) ++linksOnWay_;
    if (!judged_.empty() && judged_ == folder) {
        place.looked = place.known = true;
        place.identity = judgedIdentity_;
        entered_.emplace(KeyOf(judgedIdentity_), std::make_pair(judgedIdentity_, folder));
    }
    judged_.clear();
    places_.push_back(std::move(place));
}

void FolderWay::leave() {
    if (places_.empty()) return;
    if (places_.back().link) --linksOnWay_;
    places_.pop_back();
}

FolderWay::Verdict FolderWay::judge(const std::wstring &child, DWORD attributes, std::wstring &earlier) {
    judged_.clear();
    // A plain folder below plain folders is new to the walk; a link, or any
    // folder reached through one, may be a folder the walk is already in or
    // has already walked.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && linksOnWay_ == 0) return Verdict::Enter;
    FolderIdentity target;
    if (!IdentityOf(child, target)) return Verdict::Enter;  // cannot be entered anyway: its listing fails
    for (Place &place : places_) {
        if (!place.looked) {
            place.looked = true;
            place.known = IdentityOf(place.path, place.identity);
        }
        if (place.known && SameFolder(place.identity, target)) return Verdict::LeadsBack;
    }
    auto range = entered_.equal_range(KeyOf(target));
    for (auto at = range.first; at != range.second; ++at) {
        if (!SameFolder(at->second.first, target)) continue;
        earlier = at->second.second;
        return Verdict::ReachedAgain;
    }
    judged_ = child;
    judgedIdentity_ = target;
    return Verdict::Enter;
}
