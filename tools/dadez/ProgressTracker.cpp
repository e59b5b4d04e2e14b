/*
 * Follows the library's reports one item at a time and answers each with continue, skip or stop. A
 * file is opened by its first report, gathers bytes through its data reports and is settled as
 * completed or failed by its close. At most one file is open, so a new first report, or finish()
 * after the call, settles one left open as failed. Bytes are counted as they arrive and taken back
 * when the file fails. The stop counter is shared with the caller and read afresh at each
 * decision.
 */
#include "ProgressTracker.h"

#include <utility>

#include "Glob.h"
#include "HostPaths.h"

namespace Cli {

// The stop counter is kept by reference and must outlive the tracker.
ProgressTracker::ProgressTracker(Direction direction, Format format, std::wstring folder,
                                 std::vector<std::wstring> skipPatterns,
                                 const std::atomic<int> &stopRequests, SizeOf sizeOf)
    : direction_(direction), format_(format), folder_(std::move(folder)),
      skipPatterns_(std::move(skipPatterns)), stopRequests_(stopRequests), sizeOf_(std::move(sizeOf)) {}

Reaction ProgressTracker::onReport(const Report &report) {
    // An extractor's directory entry has one report, with stage 3.
    bool first = report.stage == DADEZ_STAGE_START || (report.stage == DADEZ_STAGE_END && report.isFolder);
    if (first) return onFirstReport(report);
    if (report.stage == DADEZ_STAGE_DATA) return onData(report);
    if (report.stage == DADEZ_STAGE_END) return onClose();
    return Reaction();
}

void ProgressTracker::finish() {
    closeOpenItemAsFailed();
    if (stopRequests_.load() > 0) stopNoticed_ = true;
}

// With no file open, the record only notes that something was heard, which keeps
// onExtractionFailed from blaming the last closed file.
void ProgressTracker::onFailureRecord() {
    if (itemOpen_) itemFailed_ = true;
    heardSinceClose_ = true;
}

// Undoes what onClose did for the last file: its count, its bytes and its completed name. Setting
// heardSinceClose_ at the end makes a second call harmless to the counts.
void ProgressTracker::onExtractionFailed() {
    if (direction_ == Direction::Pack || itemOpen_ || heardSinceClose_ || files_ == 0) return;
    --files_;
    bytesDone_ -= lastClosedBytes_;
    completedNames_.erase(HostPaths::FoldCase(lastClosed_));
    failedItems_.push_back(lastClosed_);
    heardSinceClose_ = true;
}

// Names are compared upper-cased but returned in the spelling of `found`. Files that were skipped
// or never started are in neither set, so they are returned too.
std::vector<std::wstring> ProgressTracker::unreported(const std::vector<std::wstring> &found) const {
    std::unordered_set<std::wstring> failed;
    for (const std::wstring &item : failedItems_) failed.insert(HostPaths::FoldCase(item));
    std::vector<std::wstring> missing;
    for (const std::wstring &name : found) {
        std::wstring folded = HostPaths::FoldCase(name);
        if (!completedNames_.count(folded) && !failed.count(folded)) missing.push_back(name);
    }
    return missing;
}

bool ProgressTracker::completed(const std::wstring &item) const {
    return completedNames_.count(HostPaths::FoldCase(item)) != 0;
}

std::wstring ProgressTracker::itemNameOf(const Report &report) const {
    if (direction_ == Direction::Pack)
        return report.path ? HostPaths::RelativeName(folder_, report.path) : std::wstring();
    return report.name ? report.name : L"";
}

void ProgressTracker::closeOpenItemAsFailed() {
    // A file whose first report went unanswered by a closing one did not get
    // through: the writers go on past such files without a word to the caller.
    if (!itemOpen_) return;
    failedItems_.push_back(itemName_);
    bytesDone_ -= itemBytes_;
    itemOpen_ = false;
    itemName_.clear();
}

// The order of the checks matters: a stop outranks both filters, and an entry passed over by
// takeOnly raises no event even if a skip pattern matches it too. Only a file that passes them all
// is opened; a folder is counted at once because no close follows it.
Reaction ProgressTracker::onFirstReport(const Report &report) {
    closeOpenItemAsFailed();
    heardSinceClose_ = true;
    Reaction reaction;
    reaction.item = itemNameOf(report);

    // After Ctrl-C no item is started: packing then only closes the archive,
    // unpacking ends at this entry. The items done so far stay complete.
    if (stopRequests_.load() > 0) {
        reaction.answer = DADEZ_PROGRESS_STOP;
        reaction.event = stopNoticed_ ? Event::None : Event::StopNoticed;
        stopNoticed_ = true;
        ++notStarted_;
        return reaction;
    }
    if (takes_ && !takes_(reaction.item, report.isFolder)) {
        reaction.answer = DADEZ_PROGRESS_SKIP;
        ++notTaken_;
        return reaction;
    }
    if (Glob::ShouldSkip(skipPatterns_, reaction.item)) {
        reaction.answer = DADEZ_PROGRESS_SKIP;
        reaction.event = Event::Skipped;
        ++skipped_;
        return reaction;
    }
    if (report.isFolder) {
        reaction.event = Event::FolderCreated;
        ++folders_;
        return reaction;
    }
    itemOpen_ = true;
    itemCut_ = false;
    itemFailed_ = false;
    dataSeen_ = false;
    itemName_ = reaction.item;
    itemSize_ = 0;
    itemBytes_ = 0;
    itemSizeKnown_ = sizeOf_ && sizeOf_(reaction.item, report.path ? report.path : L"", itemSize_);
    // A failed lookup may have left a value behind, and onClose adds itemSize_ to the bytes done
    // when packing KX.
    if (!itemSizeKnown_) itemSize_ = 0;
    reaction.event = Event::FileStarted;
    return reaction;
}

Reaction ProgressTracker::onData(const Report &report) {
    Reaction reaction;
    reaction.item = itemName_;
    dataSeen_ = true;
    // KX packing reports bytes of compressed data; its files count at their close.
    if (!(direction_ == Direction::Pack && format_ == Format::Kx)) {
        bytesDone_ += report.byteCount;
        if (itemOpen_) itemBytes_ += report.byteCount;
    }
    // One press lets the open file finish; only a second cuts it. CutShort is raised once per
    // file, while the stop answer is repeated for further data.
    if (stopRequests_.load() > 1 && itemOpen_) {
        reaction.answer = DADEZ_PROGRESS_STOP;
        reaction.event = itemCut_ ? Event::None : Event::CutShort;
        itemCut_ = true;
        stopNoticed_ = true;
        return reaction;
    }
    reaction.answer = DADEZ_PROGRESS_CONTINUE;
    reaction.event = Event::Progressed;
    return reaction;
}

Reaction ProgressTracker::onClose() {
    Reaction reaction;
    reaction.item = itemName_;
    // The close of an item that was skipped or refused finds nothing open and changes no count.
    if (!itemOpen_) return reaction;
    itemOpen_ = false;
    if (itemCut_ || itemFailed_) {
        if (itemCut_) cutItem_ = itemName_;
        failedItems_.push_back(itemName_);
        bytesDone_ -= itemBytes_;
    } else {
        ++files_;
        // KX packing adds the whole size here. A 5000-byte file whose data reports came to 1200
        // compressed bytes adds nothing until its close, then 5000. itemBytes_ gets the same
        // amount so that lastClosedBytes_ matches what was added.
        if (direction_ == Direction::Pack && format_ == Format::Kx) itemBytes_ += itemSize_;
        bytesDone_ += direction_ == Direction::Pack && format_ == Format::Kx ? itemSize_ : 0;
        completedNames_.insert(HostPaths::FoldCase(itemName_));
        lastClosed_ = itemName_;
        lastClosedBytes_ = itemBytes_;
        heardSinceClose_ = false;
        reaction.event = Event::FileFinished;
    }
    itemName_.clear();
    return reaction;
}

}  // namespace Cli
