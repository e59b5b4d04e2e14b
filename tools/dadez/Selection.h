// Which entries of an archive an unpack or a listing takes (--only), the
// folders an unpack needs for them, and the one folder all entries may share.
// Entry names as stored (either separator); plain values in and out.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace Selection {

struct EntryName {
    std::wstring name;
    bool isFolder = false;
};

// Whether --only takes an entry: every entry without patterns; otherwise an
// entry that the patterns match by the rules of --skip (so "docs" takes all
// that lies in a folder named docs, and "*.txt" every text file).
bool Selected(const std::vector<std::wstring> &only, const std::wstring &name);

// The folders of an unpack with --only. The extractors create an entry's
// parent folders (and a folder entry's own folder) before they report it,
// so entries that are not taken still leave their folders behind.
class Folders {
public:
    Folders(const std::vector<EntryName> &entries, const std::vector<std::wstring> &only);

    // Whether an entry is taken: selected, or a folder entry on the way to one.
    bool takes(const std::wstring &name, bool isFolder) const;
    // Relative folders (backslashes) the extractor creates only for entries
    // that are not taken, deepest first: once the call is over, those it
    // made and left empty go again.
    const std::vector<std::wstring> &strays() const { return strays_; }

private:
    std::vector<std::wstring> only_;
    std::unordered_set<std::wstring> needed_;  // folded folder names on the way to a selected entry
    std::vector<std::wstring> strays_;
};

// The folder every entry lies in, when there is one: each name's first
// component is the same (case ignored) and no file lies beside it. False for
// an archive without entries, and for names that do not stay inside (".."
// components, drive letters, a leading separator).
bool SingleTopFolder(const std::vector<EntryName> &entries, std::wstring &top);

}  // namespace Selection
