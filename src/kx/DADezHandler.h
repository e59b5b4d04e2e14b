// Writer of KX archives (mode 1): directory entries and stored LZMA2 file entries.
#pragma once

#include <string>

#include "api/Progress.h"
#include "util/ZipContainer.h"

namespace KX {

class DADezHandler {
public:
    DADezHandler();
    virtual ~DADezHandler();
    DADezHandler(const DADezHandler &) = delete;
    DADezHandler &operator=(const DADezHandler &) = delete;

    bool open(const wchar_t *archivePath, const wchar_t *baseFolder);
    bool addFolder(const wchar_t *folderPath, bool addRootFolder);
    bool addFile(const wchar_t *filePath);

    ProgressRecord progress;

private:
    void finish();

    zipFile archive_;
    std::wstring baseFolder_;
};

}  // namespace KX
