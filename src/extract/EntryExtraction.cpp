/*
 * Decides whether an archive entry may be written, and settles the path, attributes and time it
 * gets. RefusalOfEntry is the gate: it checks the name, the path, links, the data and collisions
 * in that order, and returns the first reason against the entry, or an empty string with the
 * output path filled in. Once the data is written, FinishOutputFile sets attributes and times; an
 * output that was not completed goes to RemoveUnfinishedOutput instead.
 */
#include "extract/EntryExtraction.h"

#include "workers/PackThreads.h"

// False stands for the end of the list, an error and a null archive alike; the caller cannot tell
// them apart from this result.
bool GoToNextEntry(unzFile archive) { return archive && unzGoToNextFile(archive) == UNZ_OK; }

namespace {

// The attributes taken over from an archive. Other bits, such as those for a directory or a
// reparse point, are masked out for files.
const DWORD kCreatableFileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                       FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// Only ASCII letters are folded; other letters must be the same in both texts, as they are when
// both paths are built from one destination.
bool StartsWithIgnoringAsciiCase(const std::wstring &text, const std::wstring &prefix) {
    return text.size() >= prefix.size() && UpperAscii(text.substr(0, prefix.size())) == UpperAscii(prefix);
}

}  // namespace

// Values of 0 and all ones (INVALID_FILE_ATTRIBUTES) count as no attributes. Otherwise the mask
// drops the upper 16 bits: 0x81A40021 gives 0x21, read-only and archive. A lone directory bit,
// 0x10, leaves nothing and so becomes FILE_ATTRIBUTE_NORMAL.
DWORD FileAttributesForCreate(unsigned long external) {
    if (external == 0 || external == 0xFFFFFFFFul) return FILE_ATTRIBUTE_NORMAL;
    DWORD attributes = static_cast<DWORD>(external) & kCreatableFileAttributes;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Here 0 means that there is nothing to set. The directory bit is kept, so 0x12 stays 0x12, a
// hidden folder.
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

namespace {

// Under Wine: the UTF-8 of each component below the destination and of the
// whole Unix path, against the limits of the file system beneath, which would
// otherwise cut a long component without a word.
OutputCheck CheckUnixLimits(const std::wstring &root, const std::wstring &full) {
    const UnixNameLimits &limits = UnixLimitsHere();
    // A component limit of 0 means there are no such limits here. A full path no longer than the
    // root is left to the containment test in CheckOutputPath.
    if (!limits.componentBytes || full.size() <= root.size()) return OutputCheck::Inside;
    std::string below;
    StringUtils::WideToUtf8(full.c_str() + root.size(), below);
    // Counts the bytes since the last backslash. This works on UTF-8 because no byte of a longer
    // sequence equals a backslash. With a limit of 255, a component of 128 two-byte letters has
    // 256 bytes and is refused, although it is short in characters.
    size_t run = 0;
    for (char c : below) {
        run = c == '\\' ? 0 : run + 1;
        if (run > limits.componentBytes) return OutputCheck::ComponentNotHeld;
    }
    // When the root's length in bytes is unknown (0), only the component limit is applied.
    size_t rootBytes = UnixPathBytes(root);
    if (rootBytes && rootBytes + below.size() > limits.pathBytes) return OutputCheck::PathNotHeld;
    return OutputCheck::Inside;
}

}  // namespace

// The output path is filled in before anything is judged, so the caller has it for a refused name
// too.
OutputCheck CheckOutputPath(const std::wstring &destination, const std::wstring &name, std::wstring &outputPath) {
    outputPath = destination;
    if (!outputPath.empty() && outputPath.back() != L'\\') outputPath += L'\\';
    outputPath += name;

    // A ".." component is reported ahead of the lengths, every other fault of the name after them:
    // an overlong name with a colon is told as too long.
    OutputCheck byName = CheckEntryName(name);
    if (byName == OutputCheck::DotDotComponent) return byName;
    PathLength length = JudgePathLength(outputPath);
    if (length == PathLength::ComponentTooLong) return OutputCheck::ComponentTooLong;
    if (length == PathLength::PathTooLong) return OutputCheck::PathTooLong;
    if (byName != OutputCheck::Inside) return byName;

    // The containment test needs both paths in full form, since a relative one has no common start
    // to compare. A path that cannot be made full is reported as too long.
    std::wstring root, full;
    if (!FullPathOf(destination.c_str(), root) || !FullPathOf(outputPath.c_str(), full))
        return OutputCheck::PathTooLong;
    // Made full, a relative destination may pass the system's limit.
    if (JudgePathLength(full) == PathLength::PathTooLong) return OutputCheck::PathTooLong;
    OutputCheck held = CheckUnixLimits(root, full);
    if (held != OutputCheck::Inside) return held;
    // The closing backslash keeps a sibling folder from passing as the destination: without it
    // "C:\output\a" would start with "C:\out". The size test below refuses a path that is the
    // destination itself.
    if (root.back() != L'\\') root += L'\\';
    if (full.size() <= root.size() || !StartsWithIgnoringAsciiCase(full, root))
        return OutputCheck::Outside;
    return OutputCheck::Inside;
}

// Faults of the name take their words from DescribeNameVerdict, so both checks report them alike.
const wchar_t *DescribeOutputCheck(OutputCheck check) {
    switch (check) {
    case OutputCheck::Inside: return L"inside the destination";
    case OutputCheck::DotDotComponent: return DescribeNameVerdict(NameVerdict::DotDotComponent);
    case OutputCheck::ComponentTooLong: return L"a component of the output path is longer than 255 characters";
    case OutputCheck::PathTooLong: return L"the output path is longer than 32767 characters";
    case OutputCheck::ComponentNotHeld:
        return L"a component of the output path is longer than the file system holds (255 bytes of UTF-8)";
    case OutputCheck::PathNotHeld:
        return L"the output path is longer than the file system holds (4095 bytes of UTF-8)";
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

// An empty result means the entry may be written. The output path is left untouched when the name
// could not be decoded, as that is answered before any path is built.
std::wstring RefusalOfEntry(unzFile archive, const EntryInfo &info, const wchar_t *destination,
                            DestinationGuard &guard, EntryCollisions &collisions, HeaderRules::Methods methods,
                            std::wstring &outputPath, Output to) {
    if (info.nameRefusal != NameDecoding::Refusal::None) return NameDecoding::DescribeRefusal(info.nameRefusal);
    OutputCheck check = CheckOutputPath(destination, info.wideName, outputPath);
    // CheckOutputPath compares text only and cannot see where a link leads, so the guard looks at
    // the real folders, and only when files are written.
    if (check == OutputCheck::Inside && to == Output::Files &&
        guard.check(destination, outputPath, info.isDirectory) != DestinationGuard::Verdict::Inside)
        check = OutputCheck::LinkOutside;
    if (check != OutputCheck::Inside) return DescribeOutputCheck(check);
    // A folder entry is not judged by its method and flags, as it has no data to decode.
    if (!info.isDirectory) {
        HeaderRules::DataRefusal data = HeaderRules::JudgeData(info.compressionMethod, info.flag, methods);
        if (data != HeaderRules::DataRefusal::None)
            return HeaderRules::DescribeDataRefusal(data, info.compressionMethod, methods);
    }
    uint32_t earlier = 0;
    std::wstring where;
    // Asked last, so an entry refused above never reaches the collision check.
    EntryCollisions::Clash clash = collisions.check(guard.collisionName(info.wideName), info.isDirectory, earlier, where);
    if (clash == EntryCollisions::Clash::None) return std::wstring();
    return DescribeClash(clash, EntryNameAt(archive, earlier), where);
}

// Any other progress callback, a single thread or an output other than files gives false.
bool FinishesFilesAside(Output to, const ProgressRecord &progress) {
    return to == Output::Files && progress.callback == Progress::DefaultCallback && PackThreads::ForThisCall() > 1;
}

// The file is marked for deletion through its open handle, so the path is not looked up again, and
// it goes when the handle is closed. Does nothing without a valid handle.
void RemoveUnfinishedOutput(Handles::File &output) {
    if (!output.valid()) return;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // Where the mark is refused, the file is cut to zero bytes, so that no partial content is left
    // under the entry's name.
    if (!SetFileInformationByHandle(output.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        LARGE_INTEGER start = {};
        if (SetFilePointerEx(output.get(), start, nullptr, FILE_BEGIN)) SetEndOfFile(output.get());
    }
    output.close();
}

// An exact time from the extra field wins over the DOS time, which is local and counts in steps of
// two seconds. The result is in UTC. False, with fileTime unset, when the DOS value is no valid
// date, as with a month of 0.
bool EntryFileTime(const EntryInfo &info, uint64_t &fileTime) {
    if (info.hasExactTime) {
        fileTime = info.lastWriteTime;
        return true;
    }
    FILETIME local, utc;
    // The upper word is the date, the lower the time: 0x5A216000 splits into 0x5A21 and 0x6000,
    // which is 12:00.
    if (!DosDateTimeToFileTime(static_cast<WORD>(info.dosDateTime >> 16), static_cast<WORD>(info.dosDateTime),
                               &local) ||
        !LocalFileTimeToFileTime(&local, &utc))
        return false;
    fileTime = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return true;
}

// FILE_ATTRIBUTE_NORMAL is valid only alone, so it is taken out before the archive bit is added:
// external attributes of 0 give 0x20, and 0x01 gives 0x21.
FILE_BASIC_INFO FinishingInfo(const EntryInfo &info, bool withTimes) {
    FILE_BASIC_INFO basic = {};  // a time of 0 is left as it is
    // As the system gives a file it creates: the archive bit with the rest.
    basic.FileAttributes = (FileAttributesForCreate(info.externalAttributes) & ~FILE_ATTRIBUTE_NORMAL) |
                           FILE_ATTRIBUTE_ARCHIVE;
    uint64_t time = 0;
    if (withTimes && EntryFileTime(info, time)) {
        // The entry has one time, used for creation and last write; the access and change times
        // stay 0.
        basic.CreationTime.QuadPart = static_cast<LONGLONG>(time);
        basic.LastWriteTime = basic.CreationTime;
    }
    return basic;
}

// Meant for after the last write, which would otherwise move the last-write time again. A failure
// is not reported: the file keeps its data and goes without these attributes and times.
void FinishOutputFile(HANDLE file, const EntryInfo &info, bool withTimes) {
    if (!file) return;  // the sink
    FILE_BASIC_INFO basic = FinishingInfo(info, withTimes);
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

