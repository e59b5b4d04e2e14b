// The survey of a folder being packed, made in a thread of its own while the
// library already packs it: the totals as they become known, for the bar;
// once complete, everything it found, for the summary and for naming what
// the library left out, and each file's size, so that no report has to ask
// the system for it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace FileSystem {

class FolderSurvey : private ScanWatch {
public:
    // `stopRequests` above 0 ends the walk early (the totals are then incomplete).
    FolderSurvey(std::wstring folder, bool leaveOutDotNames, std::vector<std::wstring> skipPatterns,
                 const std::atomic<int> &stopRequests);
    // Waits for the walk to end.
    ~FolderSurvey() override;
    FolderSurvey(const FolderSurvey &) = delete;
    FolderSurvey &operator=(const FolderSurvey &) = delete;

    // Starts the walk in its own thread, or makes it here and now when no
    // thread can be had.
    void start();

    struct SoFar {
        uint32_t files = 0;
        uint64_t bytes = 0;
        bool complete = false;  // the walk has ended: these are the totals
    };
    SoFar soFar() const;

    // Waits for the walk to end: all it found.
    const FolderTotals &totals();

    // The listed size of a file by its name relative to the folder, once the
    // walk has ended; false before, or for a name it did not find.
    bool sizeOf(const std::wstring &relative, uint64_t &size) const;

private:
    static DWORD WINAPI Walk(void *self);
    void walk();
    void found(uint32_t files, uint64_t bytes) override;
    bool stopped() override;

    std::wstring folder_;
    bool leaveOutDotNames_;
    std::vector<std::wstring> skipPatterns_;
    const std::atomic<int> &stopRequests_;
    HANDLE thread_ = nullptr;
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    SoFar soFar_;  // under lock_
    std::atomic<bool> ended_{false};
    // Written by the walk alone, read by others only once it has ended.
    FolderTotals totals_;
    // totals_'s files by the hash of their folded names, sorted by it: the
    // names themselves are kept once, in totals_.
    struct NameKey {
        size_t hash;
        uint32_t index;
    };
    std::vector<NameKey> byName_;
};

}  // namespace FileSystem
