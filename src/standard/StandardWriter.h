// Writer of standard archives (mode 0): deflated file entries, no folder entries.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "container/DeflateMemory.h"
#include "container/EntryCap.h"
#include "pack/CaseTwins.h"
#include "container/ZipContainer.h"
#include "core/Progress.h"
#include "pack/ArchiveWrites.h"
#include "platform/Handles.h"
#include "standard/DeflateTask.h"

class ZipHandler {
public:
    ZipHandler();
    virtual ~ZipHandler();
    ZipHandler(const ZipHandler &) = delete;
    ZipHandler &operator=(const ZipHandler &) = delete;

    // Creates the archive; its folder becomes the base folder of entry names.
    bool open(const wchar_t *archivePath);
    // Walks a folder inside the base folder depth-first; true once it was walked,
    // whatever happened to the files in it.
    bool addFolder(const wchar_t *folderPath);
    // True when the file's entry was written completely, or the callback skipped it with 2.
    bool addFile(const wchar_t *filePath);

    // Writes the central directory and closes the archive; false when that
    // failed (a full disk, for one), which leaves the archive unreadable.
    // True when no archive was open.
    bool finish();
    // The first failed write to the archive itself, after which the walk
    // went no further and the archive cannot be finished.
    const ArchiveWrites &archiveWrites() const { return writes_; }

    ProgressRecord progress;

private:
    // Copies the source into the open entry; the entry status (0 = complete).
    // A failed read or write is logged with the system's reason.
    int copyIntoEntry(HANDLE source, char *buffer, const std::wstring &fullPath, ULONGLONG size, bool &grew);
    // The one place that keeps the archive within its entry count: false, with
    // one record for the first file refused, once the archive is full.
    bool roomForEntry(const std::wstring &fullPath);
    // The file's entry from its deflated whole; the entry status. A failure
    // is logged with the system's reason.
    int writeWholeEntry(const std::wstring &fullPath, const std::string &entryName,
                        const zip_fileinfo &info, const StandardPack::DeflateTask &task);
    // The container's own deflate, streamed from the source; false when the
    // source cannot be opened.
    bool streamEntry(const std::wstring &fullPath, const std::string &entryName,
                     const zip_fileinfo &info, int &status);
    void startRun(const std::wstring &folder);
    // A write to the archive failed: named in the record, and the walk stops.
    void storeFailed(const std::wstring &fullPath, DWORD error);

    zipFile archive_;
    std::wstring baseFolder_;
    EntryCap entries_;
    CaseTwins twins_;  // the names in the archive, as the extractors compare them
    ArchiveWrites writes_;
    // Deflate memory and the copy buffer, kept from one file to the next.
    BlockKeeper deflateMemory_;
    BlockKeeper *previousKeeper_;
    Handles::HeapBlock<char> copyBuffer_;
    // The calling thread's compressor, for files done at their turn.
    StandardPack::Compressor compressor_;
    // The listed tree and the workers of the walk under way, for that walk only.
    struct Run;
    std::unique_ptr<Run> run_;
};
