// Checks both extractors make around the container, each failure logged on
// the extractor's own route (Route::Fail) with what was found.
#pragma once

#include <string>

#include "container/ArchiveChecks.h"
#include "container/ZipContainer.h"
#include "platform/FailureText.h"
#include "platform/StringUtils.h"

// Opens the archive; a refusal is logged with the reason.
template <class Route>
unzFile OpenArchiveReporting(const wchar_t *path) {
    if (!path) return nullptr;
    unzFile archive = OpenArchiveUtf16(path);
    if (!archive) Route::Fail(L"Cannot open archive '%s': %s", path, WhyArchiveNotOpened(path));
    return archive;
}

// The walk through the central directory, counting the entries it reaches so
// that a directory that ends before its end record's count fails the extraction.
class CentralWalk {
public:
    explicit CentralWalk(unzFile archive) : archive_(archive), counted_(0), listed_(1), lastGood_(0) {
        unz_global_info global;
        if (unzGetGlobalInfo(archive, &global) == UNZ_OK) counted_ = global.number_entry;
    }

    // Moves to the next entry; false at the end of the walk, then ask complete().
    bool next() {
        lastGood_ = unzGetOffset(archive_);
        result_ = unzGoToNextFile(archive_);
        if (result_ != UNZ_OK) return false;
        ++listed_;
        return true;
    }

    // After next() gave false: true when every counted entry was reached.
    template <class Route> bool complete() {
        if (ArchiveChecks::WalkIsComplete(listed_, counted_)) return true;
        // Back to the last entry that could be read, to name it.
        char name[261] = "";
        unz_file_info info;
        if (unzSetOffset(archive_, lastGood_) == UNZ_OK)
            unzGetCurrentFileInfo(archive_, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        name[sizeof name - 1] = '\0';
        const wchar_t *reason = result_ == UNZ_ERRNO ? L"the archive cannot be read there"
                                                     : L"the next header is damaged or missing";
        Route::Fail(L"Damaged central directory: %d of the %d entries its end record counts were found, "
                    L"the last '%s'; %s",
                    static_cast<int>(listed_), static_cast<int>(counted_),
                    StringUtils::ToWide(name), reason);
        return false;
    }

private:
    unzFile archive_;
    unsigned long counted_;
    unsigned long listed_;
    unsigned long lastGood_;
    int result_ = UNZ_OK;
};

// After the current entry was opened in the container: its compressed data
// must end inside the archive, or the read would run into the file's end.
template <class Route>
bool EntryDataFitsArchive(unzFile archive, unsigned long compressedSize, unsigned long long archiveBytes,
                          const std::wstring &outputPath) {
    unsigned long long start = unzGetCurrentFileZStreamPos64(archive);
    if (ArchiveChecks::DataFitsArchive(start, compressedSize, archiveBytes)) return true;
    Route::Fail(L"Corrupt data in file '%s': %s", outputPath.c_str(),
                L"its compressed size of " + std::to_wstring(compressedSize) + L" bytes from offset " +
                    std::to_wstring(start) + L" runs past the end of the archive at " +
                    std::to_wstring(archiveBytes) + L" bytes");
    return false;
}

// Opens the current entry for reading; a refusal is logged with the reason.
template <class Route>
bool OpenEntryReporting(unzFile archive, const std::wstring &outputPath) {
    int result = unzOpenCurrentFilePassword(archive, nullptr);
    if (result == UNZ_OK) return true;
    Route::Fail(L"Failed to unzOpenCurrentFilePassword: %s. %s", outputPath.c_str(),
                ArchiveChecks::DescribeUnopenedEntry(result == UNZ_ERRNO));
    return false;
}
