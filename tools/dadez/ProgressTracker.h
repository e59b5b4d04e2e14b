// The host's side of the progress protocol: counts what the library reports,
// decides the answers (--skip, Ctrl-C) and says what the display should show.
// It takes plain values and calls nothing of the system, so that tests can
// drive it with reports of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "CommandLine.h"
#include "dadez.h"

namespace Cli {

enum class Direction { Pack, Unpack, Test };  // a test unpacks into a folder of its own

// One report as the progress record carries it.
struct Report {
    int stage = 0;
    unsigned byteCount = 0;
    const wchar_t *name = nullptr;
    const wchar_t *path = nullptr;
    bool isFolder = false;
};

// What a report means for the display.
enum class Event {
    None,
    FileStarted,    // a file is being handled
    FolderCreated,  // an extracted directory entry
    Skipped,        // --skip matched
    Progressed,     // data moved
    FileFinished,
    StopNoticed,    // the first report after Ctrl-C: no further item is started
    CutShort,       // a second Ctrl-C ended the current item's data
};

struct Reaction {
    int answer = DADEZ_PROGRESS_CONTINUE;
    Event event = Event::None;
    std::wstring item;  // the item's name relative to the folder, or the entry name
};

class ProgressTracker {
public:
    // A file's size by its item name (relative, or the entry name) and the
    // path a report gives; false when it is not known.
    using SizeOf = std::function<bool(const std::wstring &item, const std::wstring &path, uint64_t &size)>;
    // `folder`: the packed folder (names are made relative to it) or the
    // destination. `sizeOf` gives each file's size as it starts: for the
    // display, and when packing into KX, whose data reports count compressed
    // bytes, not the file's, for the bytes done.
    ProgressTracker(Direction direction, Format format, std::wstring folder,
                    std::vector<std::wstring> skipPatterns, const std::atomic<int> &stopRequests, SizeOf sizeOf);

    // Unpacking with --only: whether an entry is taken (name as reported,
    // whether a folder entry); the others are passed over without a word.
    using Takes = std::function<bool(const std::wstring &name, bool isFolder)>;
    void takeOnly(Takes takes) { takes_ = std::move(takes); }

    Reaction onReport(const Report &report);
    // A failure record of the library (DADEZ_LOG_WARNING or above): the item
    // open at the time did not come through, even when its closing report
    // follows.
    void onFailureRecord();
    // The extraction call failed. The extractors stop at the first entry that
    // fails and report the failing one's close before they return, so when
    // nothing was heard since the last close, that entry is the failed one.
    void onExtractionFailed();
    // After the call: an item still open did not complete, and a press of
    // Ctrl-C during the call stopped it, even one that no report answered.
    void finish();

    uint32_t files() const { return files_; }          // completed files
    uint32_t folders() const { return folders_; }      // extracted directory entries
    uint32_t skipped() const { return skipped_; }
    uint32_t failed() const { return static_cast<uint32_t>(failedItems_.size()); }
    uint32_t notStarted() const { return notStarted_; }  // refused after Ctrl-C
    uint32_t notTaken() const { return notTaken_; }      // passed over for --only
    // A file was started and no data of it has been reported yet.
    bool awaitingData() const { return itemOpen_ && !dataSeen_; }
    uint64_t bytesDone() const { return bytesDone_; }
    bool stopped() const { return stopNoticed_; }
    const std::vector<std::wstring> &failedItems() const { return failedItems_; }
    const std::wstring &cutItem() const { return cutItem_; }
    const std::wstring &currentItem() const { return itemName_; }
    // The size of the file being handled, when `sizeOf` knew it.
    bool currentSizeKnown() const { return itemOpen_ && itemSizeKnown_; }
    uint64_t currentSize() const { return itemSize_; }
    // Whether a file of this name (relative, as items are named) completed.
    bool completed(const std::wstring &item) const;
    // Of the files a survey found (relative names), those that neither
    // completed nor were named as failed: left out without a word.
    std::vector<std::wstring> unreported(const std::vector<std::wstring> &found) const;

private:
    Reaction onFirstReport(const Report &report);
    Reaction onData(const Report &report);
    Reaction onClose();
    void closeOpenItemAsFailed();
    std::wstring itemNameOf(const Report &report) const;

    Direction direction_;
    Format format_;
    std::wstring folder_;
    std::vector<std::wstring> skipPatterns_;
    const std::atomic<int> &stopRequests_;
    SizeOf sizeOf_;

    Takes takes_;

    uint32_t files_ = 0, folders_ = 0, skipped_ = 0, notStarted_ = 0, notTaken_ = 0;
    uint64_t bytesDone_ = 0;
    bool stopNoticed_ = false;
    std::vector<std::wstring> failedItems_;
    std::wstring cutItem_;

    bool itemOpen_ = false;
    bool itemCut_ = false;
    bool itemFailed_ = false;
    bool dataSeen_ = false;
    std::wstring itemName_;
    uint64_t itemSize_ = 0;
    bool itemSizeKnown_ = false;
    uint64_t itemBytes_ = 0;  // counted into bytesDone_ for the open item

    std::unordered_set<std::wstring> completedNames_;  // upper-cased
    bool heardSinceClose_ = true;  // a record or report after the last file's close
    std::wstring lastClosed_;
    uint64_t lastClosedBytes_ = 0;
};

}  // namespace Cli
