// Extractor of KX archives (mode 1): folders for directory entries, and for
// each file entry its LZMA2 stream decoded through a window of bounded size
// and written as the window fills.
#pragma once

#include "core/Progress.h"
#include "extract/ArchiveListing.h"
#include "extract/EntryExtraction.h"
#include "kx/KeptHeapBlocks.h"

namespace KX {

class KXUnzipHandler {
public:
    KXUnzipHandler();
    virtual ~KXUnzipHandler();
    KXUnzipHandler(const KXUnzipHandler &) = delete;
    KXUnzipHandler &operator=(const KXUnzipHandler &) = delete;

    bool open(const wchar_t *archivePath);
    bool close();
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
    bool walkAll(const wchar_t *destinationFolder, Output to);
    bool extractFileData(EntryStart &entry);

    unzFile archive_;
    std::wstring archivePath_;  // of the open archive, for the overlap check
    DestinationGuard guard_;    // what one extraction call vouched for in its destination
    EntryCollisions collisions_{FoldLikeTheFileSystem};  // what its entries wrote
    unsigned long long archiveBytes_ = 0;  // the archive's size when it was opened
    // The decoder's tables and input chunk, kept from one entry to the next.
    KeptHeapBlocks decoderMemory_;
    DecodeAhead::Walk ahead_;  // the entries decoded ahead during extractAll
    Output to_ = Output::Files;  // of the walk under way
    OutputFinisher *finisher_ = nullptr;  // the walk's, while one is under way
};

}  // namespace KX
