#include "extract/EntryExtraction.h"


bool GoToNextEntry(unzFile archive) { return archive && unzGoToNextFile(archive) == UNZ_OK; }

namespace {

const DWORD kCreatableFileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                       FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

bool StartsWithIgnoringAsciiCase(const std::wstring &text, const std::wstring &prefix) {
    return text.size() >= prefix.size() && UpperAscii(text.substr(0, prefix.size())) == UpperAscii(prefix);
}

}  // namespace

DWORD FileAttributesForCreate(unsigned long external) {
    if (external == 0 || external == 0xFFFFFFFFul) return FILE_ATTRIBUTE_NORMAL;
    DWORD attributes = static_cast<DWORD>(external) & kCreatableFileAttributes;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD FolderAttributesToSet(unsigned long external) {
    if (external == 0 || external == 0xFFFFFFFFul) return 0;
    return static_cast<DWORD>(external) & (kCreatableFileAttributes | FILE_ATTRIBUTE_DIRECTORY);
}

OutputCheck CheckEntryName(const std::wstring &name) {
    switch (JudgeEntryName(name)) {
    case NameVerdict::Acceptable: return OutputCheck::Inside;
    case NameVerdict::DotDotComponent: return OutputCheck::DotDotComponent;
    case NameVerdict::Empty: return OutputCheck::EmptyName;
    case NameVerdict::DriveOrColon: return OutputCheck::DriveOrColon;
    case NameVerdict::DotsAndBlanks: return OutputCheck::DotsAndBlanks;
    case NameVerdict::DeviceName: return OutputCheck::DeviceName;
    case NameVerdict::TrailingDotOrBlank: return OutputCheck::TrailingDotOrBlank;
    case NameVerdict::ForbiddenCharacter: return OutputCheck::ForbiddenCharacter;
    }
    return OutputCheck::Inside;
}

OutputCheck CheckOutputPath(const std::wstring &destination, const std::wstring &name,
                            bool nameTooLong, std::wstring &outputPath) {
    outputPath = destination;
    if (!outputPath.empty() && outputPath.back() != L'\\') outputPath += L'\\';
    outputPath += name;

    if (nameTooLong) return OutputCheck::NameTooLong;
    OutputCheck byName = CheckEntryName(name);
    if (byName == OutputCheck::DotDotComponent) return byName;
    if (!FitsPathBuffer(outputPath)) return OutputCheck::PathTooLong;
    if (byName != OutputCheck::Inside) return byName;

    std::wstring root, full;
    if (!FullPathOf(destination.c_str(), root) || !FullPathOf(outputPath.c_str(), full))
        return OutputCheck::PathTooLong;
    if (root.back() != L'\\') root += L'\\';
    if (full.size() <= root.size() || !StartsWithIgnoringAsciiCase(full, root))
        return OutputCheck::Outside;
    return OutputCheck::Inside;
}

const wchar_t *DescribeOutputCheck(OutputCheck check) {
    switch (check) {
    case OutputCheck::Inside: return L"inside the destination";
    case OutputCheck::DotDotComponent: return DescribeNameVerdict(NameVerdict::DotDotComponent);
    case OutputCheck::NameTooLong: return L"the name is longer than 260 bytes";
    case OutputCheck::PathTooLong: return L"the output path does not fit in 260 characters";
    case OutputCheck::Outside: return L"the output path would lie outside the destination";
    case OutputCheck::EmptyName: return DescribeNameVerdict(NameVerdict::Empty);
    case OutputCheck::DriveOrColon: return DescribeNameVerdict(NameVerdict::DriveOrColon);
    case OutputCheck::DeviceName: return DescribeNameVerdict(NameVerdict::DeviceName);
    case OutputCheck::DotsAndBlanks: return DescribeNameVerdict(NameVerdict::DotsAndBlanks);
    case OutputCheck::TrailingDotOrBlank: return DescribeNameVerdict(NameVerdict::TrailingDotOrBlank);
    case OutputCheck::ForbiddenCharacter: return DescribeNameVerdict(NameVerdict::ForbiddenCharacter);
    case OutputCheck::LinkOutside: return L"a link on the output path leads outside the destination";
    }
    return L"";
}

std::wstring RefusalOfEntry(unzFile archive, const EntryInfo &info, const wchar_t *destination,
                            DestinationGuard &guard, EntryCollisions &collisions, HeaderRules::Methods methods,
                            std::wstring &outputPath, Output to) {
    if (info.nameRefusal != NameDecoding::Refusal::None) return NameDecoding::DescribeRefusal(info.nameRefusal);
    OutputCheck check = CheckOutputPath(destination, info.wideName, info.nameTooLong, outputPath);
    if (check == OutputCheck::Inside && to == Output::Files &&
        guard.check(destination, outputPath, info.isDirectory) != DestinationGuard::Verdict::Inside)
        check = OutputCheck::LinkOutside;
    if (check != OutputCheck::Inside) return DescribeOutputCheck(check);
    if (!info.isDirectory) {
        HeaderRules::DataRefusal data = HeaderRules::JudgeData(info.compressionMethod, info.flag, methods);
        if (data != HeaderRules::DataRefusal::None)
            return HeaderRules::DescribeDataRefusal(data, info.compressionMethod, methods);
    }
    uint32_t earlier = 0;
    std::wstring where;
    EntryCollisions::Clash clash = collisions.check(info.wideName, info.isDirectory, earlier, where);
    if (clash == EntryCollisions::Clash::None) return std::wstring();
    return DescribeClash(clash, EntryNameAt(archive, earlier), where);
}

bool EntryFileTime(const EntryInfo &info, uint64_t &fileTime) {
    if (info.hasExactTime) {
        fileTime = info.lastWriteTime;
        return true;
    }
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(static_cast<WORD>(info.dosDateTime >> 16), static_cast<WORD>(info.dosDateTime),
                               &local) ||
        !LocalFileTimeToFileTime(&local, &utc))
        return false;
    fileTime = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return true;
}

void ApplyEntryDateTime(HANDLE file, const EntryInfo &info) {
    uint64_t time = 0;
    if (!file || !EntryFileTime(info, time)) return;
    FILETIME utc;
    utc.dwLowDateTime = static_cast<DWORD>(time);
    utc.dwHighDateTime = static_cast<DWORD>(time >> 32);
    SetFileTime(file, &utc, nullptr, &utc);
}

namespace {

// The upcase table that the system's own case-insensitive name lookups use,
// as the file system folds names; looked up at run time so that the library
// imports nothing new, and already in memory for every process.
typedef WCHAR(NTAPI *UpcaseUnit)(WCHAR);

UpcaseUnit SystemUpcase() {
    static const UpcaseUnit upcase = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<UpcaseUnit>(
                           reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlUpcaseUnicodeChar")))
                     : nullptr;
    }();
    return upcase;
}

}  // namespace

std::wstring FoldLikeTheFileSystem(const std::wstring &name) {
    UpcaseUnit upcase = SystemUpcase();
    if (!upcase) return UpperAscii(name);  // without the system's table, ASCII letters at least
    std::wstring folded = name;
    for (wchar_t &unit : folded) unit = upcase(unit);
    return folded;
}
