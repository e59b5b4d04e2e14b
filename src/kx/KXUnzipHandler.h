// Extractor of KX archives (mode 1).
#pragma once

#include "api/Progress.h"
#include "util/EntryExtraction.h"

namespace KX {

// Holds at most one open archive and extracts its entries in one call or singly, with goToNext
// moving between them. Copying is disabled because the destructor closes the archive.
class KXUnzipHandler {
public:
    KXUnzipHandler();
    virtual ~KXUnzipHandler();
    KXUnzipHandler(const KXUnzipHandler &) = delete;
    KXUnzipHandler &operator=(const KXUnzipHandler &) = delete;

    bool open(const wchar_t *archivePath);
    bool close();
    bool extractAll(const wchar_t *destinationFolder);
    bool extractCurrent(const wchar_t *destinationFolder);
    bool goToNext();
    bool getCurrentInfo(EntryInfo &info);

    ProgressRecord progress;

private:
    // Null while no archive is open.
    unzFile archive_;
};

}  // namespace KX
