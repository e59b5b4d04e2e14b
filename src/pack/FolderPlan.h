// A folder tree listed before a writer walks it: every folder's listing, and
// the files in the order the writer's walk reaches them, so that workers can
// start on files before their turn. The writer still walks the tree itself,
// folder by folder, taking each listing from here instead of from the system.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ListedItem {
    std::wstring name;
    DWORD attributes;
    uint64_t size;
    FILETIME lastWrite;
    bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

struct FolderListing {
    bool listed = false;  // false when the listing could not be started
    DWORD error = 0;      // the system's reason then
    std::vector<ListedItem> items;  // in the system's order, "." and ".." left out
};

// How a writer builds paths and which items it leaves out.
struct WalkRules {
    // The search pattern of a folder; false when it cannot be made.
    bool (*pattern)(const std::wstring &folder, std::wstring &pattern);
    // The path of an item in a folder; false when it cannot be made.
    bool (*child)(const std::wstring &folder, const std::wstring &name, std::wstring &path);
    // Items the walk passes over without looking inside.
    bool (*leftOut)(const std::wstring &name);
};

class FolderWay;

class FolderPlan {
public:
    // Lists `root` and every folder below it that the walk would enter: never
    // one that is already on its own way down, nor one reached again through
    // another link (see pack/FolderWay.h); and no more than an archive can
    // list, so that no tree makes the plan take unbounded time or memory.
    void build(const std::wstring &root, const WalkRules &rules);

    // The listing made for `folder`, or null when the plan has none (the
    // writer then lists it itself).
    const FolderListing *listingOf(const std::wstring &folder) const;
    // The files in walk order, and the index of a file's path.
    const std::vector<std::wstring> &files() const { return files_; }
    const std::vector<uint64_t> &fileSizes() const { return sizes_; }
    bool indexOf(const std::wstring &file, size_t &index) const;

private:
    void list(const std::wstring &folder, const WalkRules &rules, unsigned depth, FolderWay &way);

    std::unordered_map<std::wstring, FolderListing> folders_;
    std::vector<std::wstring> files_;
    std::vector<uint64_t> sizes_;
    size_t planned_ = 0;  // files and folders listed so far
    // Keys are views of the paths in files_, which no longer change once built.
    std::unordered_map<std::wstring_view, size_t> fileIndex_;
};

// Lists a folder through the system: what the walk does where no plan holds it.
FolderListing ListFolder(const std::wstring &pattern);

// The listing of `folder`: the plan's when it holds one, else made now from
// `pattern` into `listedNow`.
const FolderListing &ListingOf(const FolderPlan *plan, const std::wstring &folder,
                               const std::wstring &pattern, FolderListing &listedNow);

// A writer's run (its listed tree and workers) for the outermost walk only:
// started by the walk that finds none, ended when that walk returns, so every
// worker has ended by then.
template <class Run> class OutermostRun {
public:
    template <class Start> OutermostRun(std::unique_ptr<Run> &run, Start start) : run_(run), owns_(!run) {
        if (owns_) start();
    }
    ~OutermostRun() {
        if (owns_) run_.reset();
    }
    OutermostRun(const OutermostRun &) = delete;
    OutermostRun &operator=(const OutermostRun &) = delete;

private:
    std::unique_ptr<Run> &run_;
    bool owns_;
};
