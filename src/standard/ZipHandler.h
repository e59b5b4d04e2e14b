// Writer of standard archives (mode 0): deflated file entries, no folder entries.
#pragma once

#include <windows.h>

#include <string>

#include "core/Progress.h"
#include "util/DeflateMemory.h"
#include "util/EntryCap.h"
#include "util/Handles.h"
#include "util/ZipContainer.h"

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

    ProgressRecord progress;

private:
    // Copies the source into the open entry; the entry status (0 = complete).
    // A failed read or write is logged with the system's reason.
    int copyIntoEntry(HANDLE source, char *buffer, const std::wstring &fullPath);
    // The one place that keeps the archive within its entry count: false, with
    // one record for the first file refused, once the archive is full.
    bool roomForEntry(const std::wstring &fullPath);

    zipFile archive_;
    std::wstring baseFolder_;
    EntryCap entries_;
    // Deflate memory and the copy buffer, kept from one file to the next.
    BlockKeeper deflateMemory_;
    BlockKeeper *previousKeeper_;
    Handles::HeapBlock<char> copyBuffer_;
};
