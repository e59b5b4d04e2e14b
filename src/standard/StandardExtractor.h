// Extractor of standard archives (mode 0): any ZIP of stored or deflated entries.
#pragma once

#include "core/Progress.h"
#include "extract/ArchiveListing.h"
#include "extract/EntryExtraction.h"
#include "standard/EntryDataCopy.h"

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
    // The same walk with every check and decoding, creating nothing: as
    // unpacking into `destinationFolder` would go were it an empty folder.
    bool testAll(const wchar_t *destinationFolder);
    // Every entry of the open archive as this extractor reads it, in
    // central-directory order, to `visit` (which may stop the listing).
    ListingResult listAll(const ListingVisit &visit);
    bool extractCurrent(const wchar_t *destinationFolder);
    bool goToNext();
    bool getCurrentInfo(EntryInfo &info);

    ProgressRecord progress;

private:
    bool extractFromPlace(EntryStart &start, const EntryOverlap::EntryPlace &place, char *buffer);
    bool endEntry(EntryStart &start, EntryDataCopy::Outcome outcome, DWORD writeError);
    bool walkAll(const wchar_t *destinationFolder, Output to);

    unzFile archive_;
    std::wstring archivePath_;  // of the open archive, for the overlap check
    DestinationGuard guard_;    // what one extraction call vouched for in its destination
    EntryCollisions collisions_{FoldLikeTheFileSystem};  // what its entries wrote
    unsigned long long archiveBytes_ = 0;  // the archive's size when it was opened
    DecodeAhead::Walk ahead_;  // the entries decoded ahead during extractAll
    Output to_ = Output::Files;  // of the walk under way
    OutputFinisher *finisher_ = nullptr;  // the walk's, while one is under way
};
