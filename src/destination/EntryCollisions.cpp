/*
 * Keeps a table that maps each folded name prefix to the entry that wrote it, and tells whether a
 * new entry would land on one. check reads the table, while foldersMade and fileMade add to it, so
 * a caller asks first and records once the item exists. All three pass through split, which leaves
 * the components and prefix fingerprints of the latest name in member fields; calls in a row for
 * one name therefore parse and fold it once.
 */
#include "destination/EntryCollisions.h"

namespace {

// Two different 64-bit hashes of the same units: FNV-1a, and a
// multiply-rotate hash with other constants.
const uint64_t kFnvOffset = 14695981039346656037ull, kFnvPrime = 1099511628211ull;
const uint64_t kSecondSeed = 0x9E3779B97F4A7C15ull, kSecondMultiplier = 0xC2B2AE3D27D4EB4Full;

// bits must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
uint64_t RotateLeft(uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

}  // namespace

void EntryCollisions::reset() {
    written_.clear();
    last_.clear();
    plain_.clear();
    ends_.clear();
    prefixes_.clear();
}

void EntryCollisions::split(const std::wstring &name) {
    if (!ends_.empty() && name == last_) return;  // the entry just checked
    last_ = name;
    plain_.clear();
    ends_.clear();
    prefixes_.clear();
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        size_t length = (end == std::wstring::npos ? name.size() : end) - start;
        // A name "a\\.\b\" becomes plain_ "a\b" with ends_ {1, 3}. A ".." gets no special
        // treatment here and counts as an ordinary component.
        if (length > 0 && !(length == 1 && name[start] == L'.')) {
            if (!plain_.empty()) plain_ += L'\\';
            plain_.append(name, start, length);
            ends_.push_back(plain_.size());
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    std::wstring key = fold_ ? fold_(plain_) : plain_;
    if (key.size() != plain_.size()) key = plain_;  // a fold that changes lengths cannot be cut by component
    uint64_t first = kFnvOffset, second = kSecondSeed;
    size_t at = 0;
    // at and both hash states run on from one component to the next, so a single pass gives a
    // fingerprint for every prefix. For "a\b" the first is taken after 1 unit and the second after
    // 3, separator included.
    for (size_t end : ends_) {
        for (; at < end; ++at) {
            // The mask drops the sign extension that a negative wchar_t would bring into the upper
            // 32 bits.
            uint64_t unit = static_cast<uint64_t>(key[at]) & 0xFFFFFFFFull;
            first = (first ^ unit) * kFnvPrime;
            second = RotateLeft((second ^ unit) * kSecondMultiplier, 29);
        }
        // The prefix length is mixed into the stored value alone; the running hash goes on without
        // it.
        prefixes_.push_back(Fingerprint{first, second ^ end});
    }
}

EntryCollisions::Clash EntryCollisions::check(const std::wstring &name, bool isFolder, uint32_t &earlier,
                                              std::wstring &where) {
    split(name);
    if (ends_.empty()) return Clash::None;
    // A file's last component is no folder. The subtraction cannot wrap, because an empty ends_
    // has returned above.
    size_t folders = isFolder ? ends_.size() : ends_.size() - 1;
    // Deepest folder first: a folder already made was recorded with all its parents.
    for (size_t i = folders; i > 0; --i) {
        auto found = written_.find(prefixes_[i - 1]);
        if (found == written_.end()) continue;
        if (found->second.folder) break;
        // With a file recorded at "a\b", the entry "a\b\c.txt" has two folders to look up; the
        // deeper one meets that file, and where becomes "a\b".
        earlier = found->second.place;
        where = plain_.substr(0, ends_[i - 1]);
        return Clash::FolderOverFile;
    }
    // A folder entry that meets an existing folder is no clash, and a file at its own name was
    // already caught by the loop.
    if (isFolder) return Clash::None;
    auto found = written_.find(prefixes_.back());
    if (found == written_.end()) return Clash::None;
    earlier = found->second.place;
    where = plain_;
    return found->second.folder ? Clash::FileOverFolder : Clash::SameFile;
}

void EntryCollisions::foldersMade(const std::wstring &name, bool isFolder, uint32_t place) {
    split(name);
    size_t folders = isFolder ? ends_.size() : (ends_.empty() ? 0 : ends_.size() - 1);
    for (size_t i = folders; i > 0; --i) {
        // Stopping at the first known prefix leaves the earlier place in the table, so a later
        // clash names the entry that made the folder first.
        if (written_.count(prefixes_[i - 1])) break;
        written_.emplace(prefixes_[i - 1], Written{place, true});
    }
}

void EntryCollisions::fileMade(const std::wstring &name, uint32_t place) {
    split(name);
    if (ends_.empty()) return;
    // Assignment replaces a record already held for this name, unlike the emplace in foldersMade.
    written_[prefixes_.back()] = Written{place, false};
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
