/*
 * Packs files and folder trees into a zip archive, compressing each file before it reaches the zip
 * library, so its entry is stored as it stands. A folder is listed and walked recursively; each
 * file found is checked and offered to the host, then encoded into a temporary file and copied
 * from there into the entry through callbacks. The open archive, the base folder that entry names
 * are built from and the entry count are shared by these steps, so open() must succeed before
 * anything is added, and finish() or the destructor closes the archive.
 */
#include "kx/DADezHandler.h"

#include <windows.h>

#include "core/Log.h"
#include "kx/EntryCopy.h"
#include "kx/KXFormat.h"
#include "kx/Lzma2Encoder.h"
#include "kx/PackPaths.h"
#include "util/WriterPaths.h"
#include "kx/TemporaryFile.h"
#include "util/FailureText.h"
#include "util/FileUtils.h"
#include "util/Handles.h"
#include "util/StringUtils.h"

namespace KX {

namespace {

const wchar_t kTag[] = L"DAdezHandler";

template <class... A> void Trace(const wchar_t *format, A... args) {
    Log::Kx(Log::Trace, kTag, format, args...);
}

template <class... A> void Fail(const wchar_t *format, A... args) {
    Log::Kx(Log::Failure, kTag, format, args...);
}

void LogSkip(const wchar_t *what, const std::wstring &path, PackSkip skip) {
    Fail(L"Skipped %s '%s': %s", what, path.c_str(), DescribePackSkip(skip));
}

// A file that was reported but could not be compressed or stored.
bool LogNotPacked(const wchar_t *step, const std::wstring &path, DWORD error) {
    // The error code arrives as an argument, read by the caller right after the failing call, so
    // the logging here cannot overwrite it.
    Fail(L"Failed to %s file '%s': %s", step, path.c_str(), FailureText::ForCode(error, L"no reason was given"));
    return false;
}

// Gives 0 when the attributes cannot be read. This size serves only an early check; packFile
// checks again with the count the encoder read. The two halves join as high * 2^32 + low, so high
// 1 and low 5 give 4294967301.
uint64_t SourceSize(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool FileSize(HANDLE file, uint64_t &size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value)) return false;
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

// Borrowed pointers and handles for the three callbacks below; it owns nothing and lives only as
// long as the copy in copyIntoEntry.
struct CopyContext {
    HANDLE compressed;
    zipFile archive;
    ProgressRecord *progress;
    const std::wstring *path;  // of the source, for a failure's record
};

// The end of the file is a success with `got` 0, as ReadFile reports it, so a failure is told only
// by the return value.
bool ReadCompressed(void *context, uint8_t *buffer, uint32_t capacity, uint32_t &got) {
    DWORD read = 0;
    BOOL ok = ReadFile(static_cast<CopyContext *>(context)->compressed, buffer, capacity, &read,
                       nullptr);
    if (!ok) LogNotPacked(L"read back the compressed", *static_cast<CopyContext *>(context)->path, GetLastError());
    got = read;
    return ok != FALSE;
}

int WriteToEntry(void *context, const uint8_t *data, uint32_t length) {
    SetLastError(0);  // a failure without a system error must not show a stale one
    int status = zipWriteInFileInZip(static_cast<CopyContext *>(context)->archive, data, length);
    if (status != ZIP_OK) LogNotPacked(L"store", *static_cast<CopyContext *>(context)->path, GetLastError());
    return status;
}

// The host's answer goes back unchanged to the copy loop, which is how the host can stop an entry
// halfway.
int ReportChunk(void *context, uint32_t length) {
    return Progress::ReportData(*static_cast<CopyContext *>(context)->progress, length);
}

}  // namespace

DADezHandler::DADezHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}

DADezHandler::~DADezHandler() { finish(); }

// With no archive open this succeeds. The pointer is dropped even when zipClose fails, so the same
// archive is never closed twice. The destructor discards the result, so a caller that needs it
// calls this first.
bool DADezHandler::finish() {
    bool finished = !archive_ || zipClose(archive_, nullptr) == ZIP_OK;
    archive_ = nullptr;
    baseFolder_.clear();
    return finished;
}

// Any earlier archive is closed first, even if this call then fails. The base folder is stored
// only once the archive exists, and the entry count starts afresh with each archive.
bool DADezHandler::open(const wchar_t *archivePath, const wchar_t *baseFolder) {
    finish();
    if (!archivePath || !*archivePath) return false;
    std::wstring full;
    if (!FullPathOf(archivePath, full)) return false;
    std::wstring base = BaseFolderFor(full, baseFolder);
    if (!FitsPathBuffer(base)) return false;  // every name would be cut or refused
    archive_ = CreateArchiveUtf16(full.c_str());
    if (!archive_) return false;
    baseFolder_ = base;
    entries_ = EntryCap();
    return true;
}

// The result covers the folder itself, not its contents: skipped or failed items inside are logged
// or passed over and still give true. False means that the folder was refused or the archive is
// full.
bool DADezHandler::addFolder(const wchar_t *folderPath, bool addRootFolder) {
    if (!archive_ || !folderPath || entries_.full()) return false;
    Trace(L"Entering to add folder %s in zip (addrootfolder = %d)", folderPath,
          addRootFolder ? 1 : 0);
    std::wstring resolved = WriterPaths::Resolve(baseFolder_, folderPath);
    std::wstring relative;
    if (!WriterPaths::LiesInside(resolved, baseFolder_, relative)) return false;

    if (addRootFolder) {
        std::wstring name;
        // When no name comes back, the folder gets no entry of its own, but its contents are still
        // packed.
        if (DirectoryEntryName(baseFolder_, resolved, name)) {
            std::string utf8;
            StringUtils::WideToUtf8(name.c_str(), utf8);
            PackSkip skip = CheckItemToPack(resolved, utf8.size(), 0);
            if (skip != PackSkip::None) {
                LogSkip(L"folder", resolved, skip);
                return false;
            }
            if (!roomForEntry(resolved)) return false;
            addDirectoryEntry(resolved, utf8);
        }
    }

    std::wstring pattern = resolved;
    if (!FileUtils::AppendPath(pattern, L"*.*")) {
        LogSkip(L"the contents of folder", resolved, PackSkip::PathTooLong);
        return true;
    }
    WIN32_FIND_DATAW found;
    Handles::Find listing(FindFirstFileW(pattern.c_str(), &found));
    if (!listing.valid()) {
        Fail(L"Cannot list folder '%s': %s", resolved.c_str(),
             FailureText::ForCode(GetLastError(), L"the listing failed"));
        return true;
    }
    // FindFirstFileW has already delivered the first item, so the body runs before FindNextFileW.
    // A `continue` jumps to the loop's condition and so still moves on to the next item.
    do {
        std::wstring item = found.cFileName;
        if (item == L"." || item == L"..") continue;
        bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        Trace(isFolder ? L"Found directory %s inside directory %s"
                       : L"Found file %s inside directory %s",
              item.c_str(), resolved.c_str());
        std::wstring child = resolved;
        if (!FileUtils::AppendPath(child, item)) {
            LogSkip(isFolder ? L"folder" : L"file", resolved + L"\\" + item, PackSkip::PathTooLong);
            continue;
        }
        // Subfolders always ask for their own entry, so an empty one is kept too. The results are
        // ignored so that one bad item does not end the walk.
        if (isFolder)
            addFolder(child.c_str(), true);
        else
            addFile(child.c_str());
    } while (!entries_.full() && FindNextFileW(listing.get(), &found));
    // A full archive was not walked whole.
    return !entries_.full();
}

// The entry has a name and file info but no data. It counts only if it could be opened, and the
// caller goes on to the contents either way.
void DADezHandler::addDirectoryEntry(const std::wstring &resolvedFolder, const std::string &name) {
    zip_fileinfo info = {};
    GetEntryFileInfo(resolvedFolder.c_str(), info);
    if (zipOpenNewFileInZip(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0) == ZIP_OK)
        entries_.added();
    zipCloseFileInZip(archive_);
}

// Logs only the first refusal, since the message already covers everything after it.
bool DADezHandler::roomForEntry(const std::wstring &path) {
    bool firstRefusal = false;
    if (entries_.roomForOne(firstRefusal)) return true;
    if (firstRefusal)
        Fail(L"Archive full: '%s' and everything after it were not packed; %s", path.c_str(),
             DescribePackSkip(PackSkip::ArchiveFull));
    return false;
}

bool DADezHandler::addFile(const wchar_t *filePath) {
    if (!archive_ || !filePath || entries_.full()) return false;
    std::wstring path(filePath);
    std::wstring name;
    if (WriterPaths::EntryNameFor(baseFolder_, path, name) != WriterPaths::NameRule::Accepted)
        return false;
    std::wstring full = WriterPaths::Resolve(baseFolder_, path);

    std::string utf8;
    StringUtils::WideToUtf8(name.c_str(), utf8);
    PackSkip skip = CheckItemToPack(full, utf8.size(), SourceSize(full));
    if (skip != PackSkip::None) {
        LogSkip(L"file", full, skip);
        return false;
    }
    if (!roomForEntry(full)) return false;

    zip_fileinfo info = {};
    GetEntryFileInfo(full.c_str(), info);
    // The host is asked after the checks and before any compression, so a file it declines costs
    // no work. Such a file adds no entry, yet may count as success.
    switch (Progress::InterpretFirstAnswer(Progress::ReportItem(progress, 1, filePath, full.c_str()))) {
    case Progress::FirstAnswer::SkipAsFailure: return false;
    case Progress::FirstAnswer::SkipAsSuccess: return true;
    case Progress::FirstAnswer::Handle: break;
    }
    return packFile(filePath, full, utf8, info);
}

bool DADezHandler::packFile(const wchar_t *path, const std::wstring &fullPath,
                            const std::string &name, const zip_fileinfo &info) {
    uint64_t sourceBytes = 0;
    TemporaryFile compressed;  // deleted on every path out of here
    {
        // The block closes the source as soon as it is encoded. Sharing for reading only keeps
        // other processes from opening it for writing meanwhile.
        Handles::File source(CreateFileW(fullPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!source.valid()) return LogNotPacked(L"open", fullPath, GetLastError());
        if (!compressed.create()) return LogNotPacked(L"make a temporary file for", fullPath, GetLastError());
        SetLastError(0);
        if (!EncodeFile(source.get(), compressed.handle(), sourceBytes, &encoderMemory_))
            return LogNotPacked(L"compress", fullPath, GetLastError());
    }
    // The source may have grown since it was measured.
    PackSkip skip = CheckItemToPack(fullPath, name.size(), sourceBytes);
    if (skip != PackSkip::None) {
        LogSkip(L"file", fullPath, skip);
        return false;
    }

    uint64_t entryBytes = 0;
    // Encoding leaves the file position at the end, so without the rewind the copy would read
    // nothing.
    if (!FileSize(compressed.handle(), entryBytes) || !compressed.rewind())
        return LogNotPacked(L"read back the compressed", fullPath, GetLastError());
    // The stored bytes are checked as well, because data that does not compress can come out
    // larger than its source.
    skip = CheckItemToPack(fullPath, name.size(), entryBytes);
    if (skip != PackSkip::None) {
        LogSkip(L"file", fullPath, skip);
        return false;
    }

    // The source's length is the count the encoder read, never a second look
    // at the file that another process could make fail or change.
    std::string sizeText = SizeText(sourceBytes);
    SetLastError(0);
    // Method 0 stores the bytes as they are, so the zip's own sizes describe the compressed data.
    // The source length therefore travels as text in the local extra field, with its terminating
    // zero: four digits take 5 bytes. The central header gets no such field.
    int status = zipOpenNewFileInZip(archive_, name.c_str(), &info, sizeText.c_str(),
                                     static_cast<uInt>(sizeText.size() + 1), nullptr, 0, nullptr,
                                     0, 0);
    if (status == ZIP_OK) {
        // Counted once opened, even if the copy then fails, because the entry already takes a
        // place in the archive.
        entries_.added();
        // A failed read or write logs its own reason; a stop is the host's.
        status = copyIntoEntry(compressed.handle(), fullPath);
        // Running out of memory is logged here because no callback was involved to log it.
        if (status == kCopyNoMemory) LogNotPacked(L"store", fullPath, ERROR_NOT_ENOUGH_MEMORY);
    } else {
        LogNotPacked(L"store", fullPath, GetLastError());
    }
    SetLastError(0);
    int closing = zipCloseFileInZip(archive_);
    // The first failure wins: a closing error is logged and returned only when opening and copying
    // went well.
    if (status == ZIP_OK && closing != ZIP_OK) LogNotPacked(L"store", fullPath, GetLastError());
    if (status == ZIP_OK) status = closing;
    compressed.remove();

    // Sent after a failed store too, once the temporary file is removed; the answer is not used.
    Progress::ReportItem(progress, 3, path, fullPath.c_str());
    return status == ZIP_OK;
}

int DADezHandler::copyIntoEntry(void *compressedFile, const std::wstring &fullPath) {
    Progress::BeginData(progress);
    CopyContext context = {compressedFile, archive_, &progress, &fullPath};
    CopyCallbacks callbacks = {&context, ReadCompressed, WriteToEntry, ReportChunk};
    return CopyIntoEntry(callbacks);
}

}  // namespace KX
