// Writer of KX archives (mode 1): a directory entry for every subfolder and a
// stored entry for every file, holding the file's LZMA2 stream behind its
// dictionary property byte, with the file's length as text in the local extra field.
#pragma once

#include <memory>
#include <string>

#include "container/EntryCap.h"
#include "pack/CaseTwins.h"
#include "container/ZipContainer.h"
#include "core/Progress.h"
#include "pack/ArchiveWrites.h"
#include "kx/EncoderMemory.h"

struct ListedItem;

namespace KX {

class StreamBuffer;

class DADezHandler {
public:
    DADezHandler();
    virtual ~DADezHandler();
    DADezHandler(const DADezHandler &) = delete;
    DADezHandler &operator=(const DADezHandler &) = delete;

    // Creates the archive; entry names are relative to `baseFolder` (null: the
    // archive's own folder). Finishes an archive opened before.
    bool open(const wchar_t *archivePath, const wchar_t *baseFolder);
    // Walks a folder depth-first: directory entries before their contents.
    bool addFolder(const wchar_t *folderPath, bool addRootFolder);
    // True when the file's entry was written completely or the callback skipped it (2).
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
    // `listed`: the folder's or file's item in its parent's listing, when the
    // walk found it there (its attributes, time and size are then not asked
    // of the system again).
    bool addFolder(const wchar_t *folderPath, bool addRootFolder, const ListedItem *listed);
    bool addFile(const wchar_t *filePath, const ListedItem *listed);
    void addDirectoryEntry(const std::wstring &resolvedFolder, const std::string &name, const ListedItem *listed);
    bool packFile(const wchar_t *path, const std::wstring &fullPath, const std::string &name, uint64_t size);
    // A failed read or write is logged with the system's reason.
    int copyIntoEntry(StreamBuffer &stream, const std::wstring &fullPath);
    // The one place that keeps the archive within its entry count: false, with
    // one record for the first item refused, once the archive is full.
    bool roomForEntry(const std::wstring &path);
    void startRun(const std::wstring &resolvedFolder);

    zipFile archive_;
    std::wstring baseFolder_;
    EntryCap entries_;
    CaseTwins twins_;  // the names in the archive, as the extractors compare them
    ArchiveWrites writes_;
    // The encoder's window and tables, reused from one file to the next.
    EncoderMemory encoderMemory_;
    // The listed tree and the workers of the walk under way, for that walk only.
    struct Run;
    std::unique_ptr<Run> run_;
};

}  // namespace KX
