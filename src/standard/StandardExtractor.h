// Extractor of standard archives (mode 0): any ZIP of stored or deflated entries.
#pragma once

#include "core/Progress.h"
#include "extract/EntryExtraction.h"

class UnzipHandler {
public:
    UnzipHandler();
    virtual ~UnzipHandler();
    UnzipHandler(const UnzipHandler &) = delete;
    UnzipHandler &operator=(const UnzipHandler &) = delete;

    bool open(const wchar_t *archivePath);
    void close();
    // Every entry in central-directory order; stops at the first that fails.
    bool extractAll(const wchar_t *destinationFolder);
    bool extractCurrent(const wchar_t *destinationFolder);
    bool goToNext();
    bool getCurrentInfo(EntryInfo &info);

    ProgressRecord progress;

private:
    bool extractFromPlace(EntryStart &start, const EntryOverlap::EntryPlace &place, char *buffer);

    unzFile archive_;
    std::wstring archivePath_;  // of the open archive, for the overlap check
    DestinationGuard guard_;    // what one extraction call vouched for in its destination
    EntryCollisions collisions_{FoldLikeTheFileSystem};  // what its entries wrote
    unsigned long long archiveBytes_ = 0;  // the archive's size when it was opened
    DecodeAhead::Walk ahead_;  // the entries decoded ahead during extractAll
};
