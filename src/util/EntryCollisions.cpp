/*
 * Remembers which files and folders earlier entries made and tells whether a new name would land
 * on one of them. check only looks, while foldersMade and fileMade record, so they belong after
 * the creation itself: a name recorded for an entry that then failed would refuse later ones. All
 * three go through split, which leaves the folded key, the plain text and the component ends from
 * which prefixes are cut.
 */
#include "util/EntryCollisions.h"

void EntryCollisions::reset() {
    written_.clear();
    names_.clear();
    last_.clear();
    key_.clear();
    plain_.clear();
    ends_.clear();
}

void EntryCollisions::split(const std::wstring &name) {
    // Repeated calls for one name reuse the split. A name without components leaves ends_ empty
    // and is simply split again.
    if (!ends_.empty() && name == last_) return;  // the entry just checked
    last_ = name;
    plain_.clear();
    ends_.clear();
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        size_t length = (end == std::wstring::npos ? name.size() : end) - start;
        // Drops empty and "." components, so 'dir\\.\a.txt' gives plain_ 'dir\a.txt' with ends_ 3
        // and 9; a '..' is kept like other names.
        if (length > 0 && !(length == 1 && name[start] == L'.')) {
            if (!plain_.empty()) plain_ += L'\\';
            plain_.append(name, start, length);
            ends_.push_back(plain_.size());
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    key_ = fold_ ? fold_(plain_) : plain_;
    if (key_.size() != plain_.size()) key_ = plain_;  // a fold that changes lengths cannot be cut by component
}

size_t EntryCollisions::entryIndex(const std::wstring &name) {
    if (names_.empty() || names_.back() != name) names_.push_back(name);
    return names_.size() - 1;
}

EntryCollisions::Clash EntryCollisions::check(const std::wstring &name, bool isFolder, std::wstring &earlier,
                                              std::wstring &where) {
    split(name);
    if (ends_.empty()) return Clash::None;
    // A file's last component is not a folder, so for 'a\b\c.txt' the loop tests 'a\b' and then
    // 'a'.
    size_t folders = isFolder ? ends_.size() : ends_.size() - 1;
    // Deepest folder first: a folder already made was recorded with all its parents.
    for (size_t i = folders; i > 0; --i) {
        auto found = written_.find(key_.substr(0, ends_[i - 1]));
        if (found == written_.end()) continue;
        if (found->second.folder) break;
        earlier = names_[found->second.entry];
        where = plain_.substr(0, ends_[i - 1]);
        return Clash::FolderOverFile;
    }
    if (isFolder) return Clash::None;
    auto found = written_.find(key_);
    if (found == written_.end()) return Clash::None;
    earlier = names_[found->second.entry];
    where = plain_;
    return found->second.folder ? Clash::FileOverFolder : Clash::SameFile;
}

void EntryCollisions::foldersMade(const std::wstring &name, bool isFolder) {
    split(name);
    size_t folders = isFolder ? ends_.size() : (ends_.empty() ? 0 : ends_.size() - 1);
    for (size_t i = folders; i > 0; --i) {
        std::wstring key = key_.substr(0, ends_[i - 1]);
        // Parents were recorded with this prefix; stopping here also keeps the entry that made it
        // first as its owner.
        if (written_.count(key)) break;
        written_.emplace(std::move(key), Written{true, entryIndex(name)});
    }
}

void EntryCollisions::fileMade(const std::wstring &name) {
    split(name);
    if (ends_.empty()) return;
    // Replaces any earlier record of the key, so a later clash names the latest writer.
    written_[key_] = Written{false, entryIndex(name)};
}

std::wstring DescribeClash(EntryCollisions::Clash clash, const std::wstring &earlier, const std::wstring &where) {
    switch (clash) {
    case EntryCollisions::Clash::None: break;
    case EntryCollisions::Clash::SameFile:
        return L"its output file is the one the earlier entry '" + earlier +
               L"' wrote (the file system does not tell the two names apart)";
    case EntryCollisions::Clash::FileOverFolder:
        return L"its output file would take the place of the folder '" + where + L"' that the earlier entry '" +
               earlier + L"' made";
    case EntryCollisions::Clash::FolderOverFile:
        return L"it needs the folder '" + where + L"' where the earlier entry '" + earlier + L"' wrote a file";
    }
    return L"";
}
