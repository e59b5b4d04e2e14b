/*
 * Packs files and folder trees into a ZIP archive, one deflated entry at a time. open creates the
 * archive and fixes the base folder that entry names are relative to; addFolder lists a folder,
 * calls itself for subfolders and hands files to addFile, which checks, reports, opens the entry
 * and lets copyIntoEntry stream the data. finish writes the archive's directory and must succeed
 * before the result can be used. The calls share archive_, null while nothing is open, and
 * entries_, whose full state ends the walk at all depths.
 */
#include "standard/ZipHandler.h"

#include "standard/SourceCopy.h"
#include "standard/WriterRecords.h"
#include "util/WriterPaths.h"
#include "util/EntryExtraction.h"
#include "util/FileUtils.h"
#include "util/Handles.h"
#include "util/StringUtils.h"

namespace {

// The container writes 32-bit sizes and has no ZIP64; all-ones is reserved.
const ULONGLONG kLargestSource = 0xFFFFFFFEull;

// The two halves must be joined before comparing: a file of exactly 4 GiB has high 1 and low 0,
// and by its low half alone would pass as empty.
ULONGLONG ListedSize(const WIN32_FIND_DATAW &found) {
    return (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

// A low half of 0xFFFFFFFF is both the error mark and a possible size, as with high 1 for
// 8,589,934,591 bytes, so the last error decides between them.
bool SourceSize(HANDLE source, ULONGLONG &size) {
    DWORD high = 0;
    DWORD low = GetFileSize(source, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    size = (static_cast<ULONGLONG>(high) << 32) | low;
    return true;
}

}  // namespace

// Relies on deflateMemory_ being declared before previousKeeper_, so that the keeper is
// initialized before it is installed. Installing affects the constructing thread alone.
ZipHandler::ZipHandler()
    : progress(Progress::InitialRecord()), archive_(nullptr), deflateMemory_(),
      previousKeeper_(DeflateKeeper_Install(&deflateMemory_)) {}

ZipHandler::~ZipHandler() {
    // Closing the archive ends any stream still drawing on the kept memory.
    finish();
    // The installed pointer is per thread, so the handler should be destroyed on the thread that
    // built it, and nested handlers in reverse order; otherwise the wrong keeper is put back.
    DeflateKeeper_Install(previousKeeper_);
    BlockKeeper_Release(&deflateMemory_);
}

bool ZipHandler::finish() {
    bool finished = !archive_ || zipClose(archive_, nullptr) == ZIP_OK;
    // Dropped even when closing failed, so a second finish, or the one in the destructor, does not
    // close the same handle again and returns true.
    archive_ = nullptr;
    baseFolder_.clear();
    return finished;
}

bool ZipHandler::open(const wchar_t *archivePath) {
    // An archive still open is closed here and the result discarded; a caller who needs to know
    // whether it was completed calls finish first.
    finish();
    if (!archivePath || !*archivePath) return false;
    std::wstring full;
    if (!FullPathOf(archivePath, full)) return false;
    archive_ = CreateArchiveUtf16(full.c_str());
    if (!archive_) return false;
    baseFolder_ = WriterPaths::FolderOf(full);
    entries_ = EntryCap();
    return true;
}

bool ZipHandler::addFolder(const wchar_t *folderPath) {
    if (!archive_ || !folderPath || entries_.full()) return false;
    // Made full so that "." and ".." steps, doubled separators or forward
    // slashes in the caller's path never reach an entry name.
    std::wstring folder, relative;
    std::wstring resolved = WriterPaths::Resolve(baseFolder_, folderPath);
    if (!FullPathOf(resolved.c_str(), folder))
        return WriterRecords::FolderSkipped(resolved, WriterRecords::LeftOut::PathTooLong);
    if (!WriterPaths::LiesInside(folder, baseFolder_, relative))
        return WriterRecords::FolderSkipped(folder, WriterPaths::NameRule::Outside);

    WIN32_FIND_DATAW found;
    Handles::Find listing(FindFirstFileW(WriterPaths::Child(folder, L"*.*").c_str(), &found));
    if (!listing.valid()) {
        // Logged, yet the result stays true: an unlistable subfolder does not fail the walk around
        // it.
        WriterRecords::CannotList(folder, GetLastError());
        return true;
    }
    do {
        std::wstring name = found.cFileName;
        // "." and ".." have to be caught here, since any directory that passes is walked and those
        // two would recurse without end. In a do-while, continue still runs the condition, so the
        // listing moves on.
        if (WriterPaths::IsLeftOut(name)) continue;
        std::wstring child = WriterPaths::Child(folder, name);
        // The results of the nested calls are ignored: failures have their own records, and a full
        // archive is noticed by the loop condition.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            addFolder(child.c_str());
        else if (ListedSize(found) > kLargestSource)  // refused before any report
            WriterRecords::Skipped(child, WriterRecords::LeftOut::SourceTooLarge);
        else
            addFile(child.c_str());
    } while (!entries_.full() && FindNextFileW(listing.get(), &found));
    // A full archive was not walked whole.
    return !entries_.full();
}

bool ZipHandler::addFile(const wchar_t *filePath) {
    if (!archive_ || !filePath || entries_.full()) return false;
    std::wstring name;
    WriterPaths::NameRule rule = WriterPaths::EntryNameFor(baseFolder_, filePath, name);
    if (rule != WriterPaths::NameRule::Accepted) return WriterRecords::Skipped(filePath, rule);
    std::wstring fullPath = WriterPaths::Resolve(baseFolder_, filePath);
    if (!FitsPathBuffer(fullPath)) return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::PathTooLong);

    std::string entryName;
    StringUtils::WideToUtf8(name.c_str(), entryName);
    if (entryName.empty()) return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::NameNotUtf8);
    // Extractors read names into a buffer of this size; a longer one would be cut.
    if (entryName.size() > kEntryNameBytes)
        return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::NameTooLong);
    // Asked before the progress report, so a file refused for lack of room is not announced to the
    // callback.
    if (!roomForEntry(fullPath)) return false;

    zip_fileinfo info = {};
    GetEntryFileInfo(fullPath.c_str(), info);

    switch (Progress::InterpretFirstAnswer(Progress::ReportItem(progress, 1, filePath, fullPath.c_str()))) {
    case Progress::FirstAnswer::SkipAsFailure: return false;
    case Progress::FirstAnswer::SkipAsSuccess: return true;
    case Progress::FirstAnswer::Handle: break;
    }

    // Allocated for the first file that gets this far and reused for later ones.
    if (!copyBuffer_) copyBuffer_ = Handles::AllocateBlock<char>(SourceCopy::kChunkBytes);
    if (!copyBuffer_) {
        WriterRecords::CannotRead(fullPath, ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Share mode 0 makes the open fail while another handle has read or write access, and keeps
    // others from opening the file until source.close(), so the size measured below holds during
    // the copy.
    Handles::File source(CreateFileW(fullPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_READONLY, nullptr));
    if (!source.valid()) {
        WriterRecords::CannotRead(fullPath, GetLastError());
        return false;
    }

    // A source the container cannot describe is left out rather than stored
    // with a wrapped size (it may have grown since it was measured).
    ULONGLONG size = 0;
    if (!SourceSize(source.get(), size)) {
        WriterRecords::CannotRead(fullPath, GetLastError());
        return false;
    }
    if (size > kLargestSource) return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::SourceTooLarge);
    SetLastError(0);  // so that a failure without a system error is not given a stale one
    int status = zipOpenNewFileInZip(archive_, entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                                     nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (status == ZIP_OK) {
        // Counted once the entry is open, not once it is complete: an entry whose copy fails still
        // takes a place in the archive.
        entries_.added();
        status = copyIntoEntry(source.get(), copyBuffer_.get(), fullPath);
    } else {
        WriterRecords::CannotStore(fullPath, GetLastError());
    }
    // Closing writes the final deflate block and the sizes; a failure there
    // leaves an entry that does not hold the file.
    SetLastError(0);
    int closed = zipCloseFileInZip(archive_);
    // The close also runs after a failed open or copy, but its result matters just when all before
    // it went well. The first failure keeps its status and is not recorded a second time.
    if (status == ZIP_OK && closed != ZIP_OK) WriterRecords::CannotStore(fullPath, GetLastError());
    if (status == ZIP_OK) status = closed;
    // Closed before the last report, so the callback can open the file itself.
    source.close();

    Progress::ReportItem(progress, 3, filePath, fullPath.c_str());
    return status == ZIP_OK;
}

// Supplies CopyChunks with the read, write and report steps. The first two log their own failures,
// so addFile does not log a bad status again.
int ZipHandler::copyIntoEntry(HANDLE source, char *buffer, const std::wstring &fullPath) {
    Progress::BeginData(progress);
    return SourceCopy::CopyChunks(
        buffer,
        [source, &fullPath](char *chunk, unsigned capacity, unsigned &got) {
            DWORD read = 0;
            // At the end of a file ReadFile succeeds with 0 bytes, so the end shows as got == 0
            // and not as a failure.
            bool ok = ReadFile(source, chunk, capacity, &read, nullptr) != FALSE;
            if (!ok) WriterRecords::CannotRead(fullPath, GetLastError());
            got = read;
            return ok;
        },
        [this, &fullPath](const char *chunk, unsigned length) {
            SetLastError(0);
            int status = zipWriteInFileInZip(archive_, chunk, length);
            if (status != ZIP_OK) WriterRecords::CannotStore(fullPath, GetLastError());
            return status;
        },
        [this](unsigned length) { return Progress::ReportData(progress, length); });
}

bool ZipHandler::roomForEntry(const std::wstring &fullPath) {
    bool firstRefusal = false;
    if (entries_.roomForOne(firstRefusal)) return true;
    // Later refusals return false silently.
    if (firstRefusal) WriterRecords::ArchiveFull(fullPath);
    return false;
}
