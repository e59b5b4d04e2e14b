#include "destination/DestinationRules.h"

namespace DestinationRules {

namespace {

wchar_t FoldAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool SameIgnoringAsciiCase(const std::wstring &a, size_t offset, const std::wstring &b) {
    if (a.size() < offset + b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (FoldAscii(a[offset + i]) != FoldAscii(b[i])) return false;
    return true;
}

}  // namespace

std::wstring WithoutLongPrefix(const std::wstring &path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

VolumeNaming NamingOf(const std::wstring &finalRoot, const std::wstring &inVolume, unsigned long serial) {
    VolumeNaming naming;
    std::wstring within = inVolume;
    if (within.size() > 1 && within.back() == L'\\') within.pop_back();
    if (within.empty() || within[0] != L'\\' || finalRoot.size() < within.size()) return naming;
    size_t prefixLength = finalRoot.size() - within.size();
    // The destination may be a volume's root: "C:\" has "\" within its volume.
    if (within == L"\\" && finalRoot.back() == L'\\') prefixLength = finalRoot.size() - 1;
    else if (!SameIgnoringAsciiCase(finalRoot, prefixLength, within)) return naming;
    naming.known = true;
    naming.serial = serial;
    naming.prefix = finalRoot.substr(0, prefixLength);
    return naming;
}

bool FinalPathInVolume(const VolumeNaming &naming, unsigned long serial, const std::wstring &inVolume,
                       std::wstring &finalPath) {
    if (!naming.known || serial != naming.serial || inVolume.empty() || inVolume[0] != L'\\') return false;
    finalPath = naming.prefix + inVolume;
    if (finalPath.size() > 3 && finalPath.back() == L'\\') finalPath.pop_back();
    return true;
}

bool LiesWithin(const std::wstring &root, const std::wstring &path, bool rootItself) {
    if (root.empty() || !SameIgnoringAsciiCase(path, 0, root)) return false;
    if (path.size() == root.size()) return rootItself;
    // "C:\" ends with its separator; any other root is followed by one.
    if (root.back() == L'\\') return true;
    return path[root.size()] == L'\\' && path.size() > root.size() + 1;
}

bool ComponentsBelow(const std::wstring &root, const std::wstring &full, std::vector<std::wstring> &parts) {
    parts.clear();
    if (!LiesWithin(root, full, false)) return false;
    size_t start = root.size();
    while (start <= full.size()) {
        size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos) end = full.size();
        std::wstring part = full.substr(start, end - start);
        if (!part.empty() && part != L".") parts.push_back(part);
        start = end + 1;
    }
    return !parts.empty();
}

std::wstring FolderKey(const std::vector<std::wstring> &parts, size_t count) {
    std::wstring key;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i) key += L'\\';
        for (wchar_t c : parts[i]) key += FoldAscii(c);
    }
    return key;
}

FolderStep JudgeExistingFolder(const ExistingItem &item) {
    if (!item.reparsePoint) return FolderStep::Plain;
    // A link counts only when what it leads to can be named and lies inside;
    // the destination itself is inside for a folder on the way.
    if (!item.resolved || !item.within || !item.directory) return FolderStep::LeadsOutside;
    return FolderStep::LinkInside;
}

FileStep JudgeExistingFile(const ExistingItem &item) {
    if (!item.resolved) {
        // A link that leads nowhere is not followed; anything else the checks
        // cannot look into is taken away rather than written into.
        return item.reparsePoint ? FileStep::LeadsOutside : FileStep::Replace;
    }
    if (!item.within) return FileStep::LeadsOutside;
    if (item.directory) return FileStep::Overwrite;  // fails on the folder, as it always did
    if (item.linkCount > 1) return item.readOnly ? FileStep::Refuse : FileStep::Replace;
    return FileStep::Overwrite;
}

bool OverwriteDropsKeptAttributes(uint32_t existing, uint32_t attributes) {
    const uint32_t kept = 0x2 | 0x4;  // FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
    return (existing & kept & ~attributes) != 0;
}

}  // namespace DestinationRules
