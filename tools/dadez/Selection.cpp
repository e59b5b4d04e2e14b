/*
 * Decides which archive entries an unpack with patterns takes and which folders come with them.
 * Names are split into components, rejoined with backslashes and upper-cased for lookup, so either
 * separator and any case lead to the same folder. Folders works this out once from the full entry
 * list, and takes() then answers for single entries from the stored result.
 */
#include "Selection.h"

#include <algorithm>

#include "Glob.h"
#include "HostPaths.h"

namespace Selection {

namespace {

// The components of a name that stays inside its destination; false for one
// that does not (the extractors refuse those, and nothing is planned for them).
bool ComponentsOf(const std::wstring &name, std::vector<std::wstring> &parts) {
    parts.clear();
    std::wstring part;
    // Runs one step past the end with a made-up separator so that the last component is stored
    // too. "docs/a.txt" gives docs and a.txt, and "docs/" gives docs, while "/docs" and "a//b" are
    // refused for their empty component.
    for (size_t i = 0; i <= name.size(); ++i) {
        wchar_t c = i < name.size() ? name[i] : L'\\';
        if (c != L'\\' && c != L'/') {
            part += c;
            continue;
        }
        if (part.empty()) {
            if (i == name.size() && !parts.empty()) break;  // a folder entry's final separator
            return false;
        }
        if (part == L"." || part == L".." || part.find(L':') != std::wstring::npos) return false;
        parts.push_back(part);
        part.clear();
    }
    return !parts.empty();
}

// "a", "a\b", "a\b\c" for the first `count` components.
std::vector<std::wstring> Prefixes(const std::vector<std::wstring> &parts, size_t count) {
    std::vector<std::wstring> prefixes;
    std::wstring path;
    for (size_t i = 0; i < count; ++i) {
        path += (i ? L"\\" : L"") + parts[i];
        prefixes.push_back(path);
    }
    return prefixes;
}

// The folders the extractor makes for an entry: its parents, and a folder
// entry's own folder.
size_t FoldersMadeFor(const EntryName &entry, const std::vector<std::wstring> &parts) {
    // The subtraction needs at least one component, which a true result of ComponentsOf
    // guarantees.
    return entry.isFolder ? parts.size() : parts.size() - 1;
}

size_t Depth(const std::wstring &path) { return std::count(path.begin(), path.end(), L'\\'); }

}  // namespace

bool Selected(const std::vector<std::wstring> &only, const std::wstring &name) {
    return only.empty() || Glob::ShouldSkip(only, name);
}

Folders::Folders(const std::vector<EntryName> &entries, const std::vector<std::wstring> &only) : only_(only) {
    // Without patterns every entry is taken, so no folder needs tracking and there are no strays.
    if (only_.empty()) return;
    std::vector<std::wstring> parts;
    for (const EntryName &entry : entries) {
        if (!Selected(only_, entry.name) || !ComponentsOf(entry.name, parts)) continue;
        for (const std::wstring &folder : Prefixes(parts, FoldersMadeFor(entry, parts)))
            needed_.insert(HostPaths::FoldCase(folder));
    }
    // A second pass is needed because a folder is a stray only if no selected entry, even a later
    // one, needs it. With docs/a.txt selected and img/x/b.png not, needed_ holds DOCS and the
    // strays are img and img\x.
    std::unordered_set<std::wstring> seen;
    for (const EntryName &entry : entries) {
        if (Selected(only_, entry.name) || !ComponentsOf(entry.name, parts)) continue;
        for (const std::wstring &folder : Prefixes(parts, FoldersMadeFor(entry, parts))) {
            std::wstring folded = HostPaths::FoldCase(folder);
            if (!needed_.count(folded) && seen.insert(folded).second) strays_.push_back(folder);
        }
    }
    // Puts img\x before img, so a folder comes up for removal after those inside it.
    std::stable_sort(strays_.begin(), strays_.end(),
                     [](const std::wstring &a, const std::wstring &b) { return Depth(a) > Depth(b); });
}

bool Folders::takes(const std::wstring &name, bool isFolder) const {
    if (Selected(only_, name)) return true;
    std::vector<std::wstring> parts;
    if (!isFolder || !ComponentsOf(name, parts)) return false;
    // The last prefix is the folder's whole path in the form needed_ uses, so "docs/a/" is looked
    // up as DOCS\A.
    return needed_.count(HostPaths::FoldCase(Prefixes(parts, parts.size()).back())) != 0;
}

// `top` keeps the spelling of the first entry. It may already be set when a later entry makes the
// result false, so it counts only on true.
bool SingleTopFolder(const std::vector<EntryName> &entries, std::wstring &top) {
    std::wstring folded;
    std::vector<std::wstring> parts;
    for (const EntryName &entry : entries) {
        if (!ComponentsOf(entry.name, parts)) return false;
        if (parts.size() == 1 && !entry.isFolder) return false;  // a file beside the folder
        std::wstring first = HostPaths::FoldCase(parts[0]);
        if (folded.empty()) {
            folded = first;
            top = parts[0];
        } else if (first != folded) {
            return false;
        }
    }
    return !folded.empty();
}

}  // namespace Selection
