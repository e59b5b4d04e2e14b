#include "pack/FolderPlan.h"
#include "platform/FileUtils.h"

#include "pack/FolderWay.h"
#include "platform/Handles.h"

namespace {

// Deep trees end here: past this the walk lists its folders itself.
const unsigned kDeepestPlanned = 200;
// Wide trees end here: no archive lists more entries than this, so a tree
// that holds more is never packed whole, and the walk's own entry cap names
// where it stopped. Past this the walk lists its folders itself, one at a time.
const size_t kMostPlanned = 65535;

}  // namespace

FolderListing ListFolder(const std::wstring &pattern) {
    FolderListing listing;
    WIN32_FIND_DATAW found;
    Handles::Find search(FindFirstFileW(SystemPath(pattern).get(), &found));
    if (!search.valid()) {
        listing.error = GetLastError();
        return listing;
    }
    listing.listed = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        listing.items.push_back({name, found.dwFileAttributes, size, found.ftLastWriteTime});
    } while (FindNextFileW(search.get(), &found));
    return listing;
}

void FolderPlan::build(const std::wstring &root, const WalkRules &rules) {
    folders_.clear();
    files_.clear();
    sizes_.clear();
    fileIndex_.clear();
    planned_ = 0;
    FolderWay way;
    FolderWay::Step top(way, root, 0);
    list(root, rules, 0, way);
    fileIndex_.reserve(files_.size());
    // A path listed twice keeps its first place.
    for (size_t i = 0; i < files_.size(); ++i) fileIndex_.emplace(std::wstring_view(files_[i]), i);
}

void FolderPlan::list(const std::wstring &folder, const WalkRules &rules, unsigned depth, FolderWay &way) {
    if (depth > kDeepestPlanned || planned_ >= kMostPlanned || folders_.count(folder)) return;
    std::wstring pattern;
    if (!rules.pattern(folder, pattern)) return;
    FolderListing &listing = folders_[folder] = ListFolder(pattern);
    // The map's elements stay where they are as folders are added below.
    for (const ListedItem &item : listing.items) {
        if (planned_ >= kMostPlanned) return;
        if (rules.leftOut(item.name)) continue;
        std::wstring path;
        if (!rules.child(folder, item.name, path)) continue;
        if (item.isFolder()) {
            // The walk does not go round a link cycle, so neither does the plan.
            // Nor does it walk a folder again that it reached through another link.
            std::wstring earlier;
            if (way.judge(path, item.attributes, earlier) != FolderWay::Verdict::Enter) continue;
            ++planned_;
            FolderWay::Step step(way, path, item.attributes);
            list(path, rules, depth + 1, way);
        } else {
            ++planned_;
            files_.push_back(std::move(path));
            sizes_.push_back(item.size);
        }
    }
}

const FolderListing *FolderPlan::listingOf(const std::wstring &folder) const {
    auto found = folders_.find(folder);
    return found == folders_.end() ? nullptr : &found->second;
}

bool FolderPlan::indexOf(const std::wstring &file, size_t &index) const {
    auto found = fileIndex_.find(std::wstring_view(file));
    if (found == fileIndex_.end()) return false;
    index = found->second;
    return true;
}

const FolderListing &ListingOf(const FolderPlan *plan, const std::wstring &folder,
                               const std::wstring &pattern, FolderListing &listedNow) {
    const FolderListing *listing = plan ? plan->listingOf(folder) : nullptr;
    // The result refers either into the plan or to the caller's listedNow, so whichever it is must
    // outlive its use.
    if (listing) return *listing;
    listedNow = ListFolder(pattern);
    return listedNow;
}
