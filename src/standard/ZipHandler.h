// Writer of standard archives (mode 0): deflated file entries, no folder entries.
#pragma once

#include <string>

#include "api/Progress.h"
#include "util/ZipContainer.h"

class ZipHandler {
public:
    ZipHandler();
    virtual ~ZipHandler();
    ZipHandler(const ZipHandler &) = delete;
    ZipHandler &operator=(const ZipHandler &) = delete;

    bool open(const wchar_t *archivePath);
    bool addFolder(const wchar_t *folderPath);
    bool addFile(const wchar_t *filePath);

    ProgressRecord progress;

private:
    void finish();

    zipFile archive_;
    std::wstring baseFolder_;
};
