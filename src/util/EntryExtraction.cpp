/*
 * Turns an archive entry's header into what extraction needs: a terminated name with backslashes,
 * attributes to create the file or folder with, a verdict on the output path and the file's times.
 * ReadEntryInfo works on the archive's current entry, and GoToNextEntry moves on to the next.
 * CheckOutputPath judges the name alone and then compares full paths; both must pass before it
 * answers Inside.
 */
#include "util/EntryExtraction.h"

#include <cstring>
#include <cwctype>

bool ReadEntryInfo(unzFile archive, EntryInfo &info) {
    // Zeroed before any return, and again when the library fails, since it may have filled part of
    // the record by then.
    std::memset(&info, 0, sizeof info);
    if (!archive) return false;
    unz_file_info raw;
    if (unzGetCurrentFileInfo(archive, &raw, info.name, kEntryNameBytes, nullptr, 0, info.comment,
                              kEntryCommentBytes) != UNZ_OK) {
        std::memset(&info, 0, sizeof info);
        return false;
    }
    // The arrays have one byte beyond the size passed: a text that fills the buffer comes back
    // without a terminator.
    info.name[kEntryNameBytes] = '\0';
    info.comment[kEntryCommentBytes] = '\0';
    if (raw.size_filename < kEntryNameBytes) info.name[raw.size_filename] = '\0';
    // Taken from the header's own length, because the copied name is cut silently; a name of
    // exactly kEntryNameBytes is still whole.
    info.nameTooLong = raw.size_filename > kEntryNameBytes;
    info.versionMadeBy = raw.version;
    info.versionNeeded = raw.version_needed;
    info.flag = raw.flag;
    info.compressionMethod = raw.compression_method;
    info.dosDateTime = raw.dosDate;
    info.crc = raw.crc;
    info.compressedSize = raw.compressed_size;
    info.uncompressedSize = raw.uncompressed_size;
    info.internalAttributes = raw.internal_fa;
    info.externalAttributes = raw.external_fa;

    size_t length = std::strlen(info.name);
    for (size_t i = 0; i < length; ++i)
        if (info.name[i] == '/') info.name[i] = '\\';
    // 'docs/' has become 'docs\' by now, so either separator at the end marks a folder; the
    // attributes are not asked.
    info.isDirectory = length > 0 && info.name[length - 1] == '\\';
    return true;
}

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
    // Drops bits that are not in the mask: 0x81A40020 leaves 0x20, the archive bit. NORMAL is
    // valid only alone, so it is used just when nothing remains.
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
    }
    return OutputCheck::Inside;
}

OutputCheck CheckOutputPath(const std::wstring &destination, const std::wstring &name,
                            bool nameTooLong, std::wstring &outputPath) {
    // Built before the checks, so outputPath is filled on refusal as well. The order below decides
    // which reason is given when several apply.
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
    // The closing backslash keeps 'C:\out2\a' from passing as inside 'C:\out'; a drive root such
    // as 'C:\' already has it.
    if (root.back() != L'\\') root += L'\\';
    if (full.size() <= root.size() || !StartsWithIgnoringAsciiCase(full, root))
        return OutputCheck::Outside;
    return OutputCheck::Inside;
}

const wchar_t *DescribeOutputCheck(OutputCheck check) {
    switch (check) {
    case OutputCheck::Inside: return L"inside the destination";
    case OutputCheck::DotDotComponent: return L"the name has a '..' component";
    case OutputCheck::NameTooLong: return L"the name is longer than 260 bytes";
    case OutputCheck::PathTooLong: return L"the output path does not fit in 260 characters";
    case OutputCheck::Outside: return L"the output path would lie outside the destination";
    case OutputCheck::EmptyName: return L"the name is empty";
    case OutputCheck::DriveOrColon: return L"the name has a drive or a colon";
    case OutputCheck::DeviceName: return L"the name has a device name component";
    case OutputCheck::DotsAndBlanks: return L"the name has a component of dots and blanks";
    case OutputCheck::LinkOutside: return L"a link on the output path leads outside the destination";
    }
    return L"";
}

void ApplyEntryDateTime(HANDLE file, unsigned long dosDateTime) {
    FILETIME local, utc;
    // The high word is the date and the low word the time: 0x58210800 splits into 0x5821 and
    // 0x0800. An impossible date, such as month 0, fails here and the file keeps its times.
    if (!DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16), static_cast<WORD>(dosDateTime),
                               &local))
        return;
    if (!LocalFileTimeToFileTime(&local, &utc)) return;
    // Creation and last write get the same time; the null leaves last access alone. The handle
    // needs the right to write attributes.
    SetFileTime(file, &utc, nullptr, &utc);
}
