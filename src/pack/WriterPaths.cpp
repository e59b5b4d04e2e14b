#include "pack/WriterPaths.h"

#include "entries/EntryNameRules.h"
#include "platform/FileUtils.h"

namespace WriterPaths {

namespace {

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool StartsWith(const std::wstring &text, const wchar_t *prefix) {
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

}  // namespace

bool IsAbsolute(const std::wstring &path) {
    // The colon may stand anywhere, so "C:file" counts as absolute too, while "\folder" with its
    // single backslash is relative.
    return path.find(L':') != std::wstring::npos || StartsWith(path, L"\\\\");
}

std::wstring Resolve(const std::wstring &baseFolder, const std::wstring &path) {
    return IsAbsolute(path) ? path : baseFolder + path;
}

bool LiesInside(const std::wstring &path, const std::wstring &baseFolder, std::wstring &relative) {
    // This is a plain prefix test, so the base folder needs its final backslash: with "C:\a" the
    // path "C:\ab\x" would match as well and leave "b\x".
    if (path.size() < baseFolder.size()) return false;
    for (size_t i = 0; i < baseFolder.size(); ++i)
        if (UpperAscii(path[i]) != UpperAscii(baseFolder[i])) return false;
    relative = path.substr(baseFolder.size());
    return true;
}

std::wstring FolderOf(const std::wstring &fullPath) {
    size_t cut = fullPath.rfind(L'\\');
    // "C:\a\b.zip" gives "C:\a\"; a path without a backslash gives an empty folder.
    return cut == std::wstring::npos ? std::wstring() : fullPath.substr(0, cut + 1);
}

std::wstring Child(const std::wstring &folder, const std::wstring &name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L'\\' + name;
}

NameRule EntryNameFor(const std::wstring &baseFolder, const std::wstring &path, std::wstring &name) {
    name.clear();
    if (StartsWith(path, L"..\\")) return NameRule::ParentPrefix;
    std::wstring candidate;
    if (IsAbsolute(path)) {
        if (!LiesInside(path, baseFolder, candidate)) return NameRule::Outside;
    } else {
        candidate = StartsWith(path, L".\\") ? path.substr(2) : path;
    }
    if (candidate.empty()) return NameRule::Empty;
    // Extractors refuse such names; an archive must not carry them.
    if (HasDotDotComponent(candidate)) return NameRule::DotDotComponent;
    if (JudgePathLength(candidate) != PathLength::Fits) return NameRule::TooLong;
    name = candidate;
    return NameRule::Accepted;
}

std::wstring WhyNotRestorable(const std::wstring &entryName) {
    NameVerdict verdict = JudgeEntryName(entryName);
    if (verdict == NameVerdict::Acceptable) return std::wstring();
    return std::wstring(L"its entry name would be refused when unpacked: ") + DescribeNameVerdict(verdict);
}

std::wstring WhyListedItemLeftOut(const std::wstring &itemName) {
    // Tested before the entry name rules, because a backslash is an ordinary separator in an entry
    // name but not in a single listed name.
    if (itemName.find_first_of(L"\\/") != std::wstring::npos) return L"its name holds a path separator";
    return WhyNotRestorable(itemName);
}

}  // namespace WriterPaths
