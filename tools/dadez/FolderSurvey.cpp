/*
 * Runs one ScanFolder walk, normally on its own thread, and publishes what it found to the threads
 * that ask. While the walk goes on, ScanFolder calls back into found and stopped, and soFar reads
 * the running counts under lock_. At the end, walk builds an index by name hash and sets ended_,
 * which opens totals_ and byName_ to sizeOf. thread_ has no lock, so start, totals and destruction
 * belong to one controlling thread.
 */
#include "FolderSurvey.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "HostPaths.h"

namespace FileSystem {

FolderSurvey::FolderSurvey(std::wstring folder, bool leaveOutDotNames, std::vector<std::wstring> skipPatterns,
                           const std::atomic<int> &stopRequests)
    : folder_(std::move(folder)), leaveOutDotNames_(leaveOutDotNames), skipPatterns_(std::move(skipPatterns)),
      stopRequests_(stopRequests) {}

FolderSurvey::~FolderSurvey() {
    // Null when start was never called, when it walked in place, or when totals has already closed
    // the handle. Otherwise the thread still uses this object's members, so they must outlive it.
    if (!thread_) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
}

void FolderSurvey::start() {
    if (thread_ || ended_.load()) return;
    // A small stack: the walk keeps its folders on the heap.
    thread_ = CreateThread(nullptr, 256u << 10, &FolderSurvey::Walk, this, STACK_SIZE_PARAM_IS_A_RESERVATION,
                           nullptr);
    if (!thread_) walk();
}

DWORD WINAPI FolderSurvey::Walk(void *self) {
    static_cast<FolderSurvey *>(self)->walk();
    return 0;
}

void FolderSurvey::walk() {
    FolderTotals totals = ScanFolder(folder_, leaveOutDotNames_, skipPatterns_, this);
    std::vector<NameKey> byName;
    byName.reserve(totals.names.size());
    for (size_t i = 0; i < totals.names.size(); ++i)
        byName.push_back({std::hash<std::wstring>()(HostPaths::FoldCase(totals.names[i])), static_cast<uint32_t>(i)});
    // Equal hashes end up side by side, so sizeOf can find the first by binary search and step
    // through the rest.
    std::sort(byName.begin(), byName.end(), [](const NameKey &a, const NameKey &b) { return a.hash < b.hash; });
    totals_ = std::move(totals);
    byName_ = std::move(byName);
    {
        AcquireSRWLockExclusive(&lock_);
        soFar_.files = totals_.files;
        soFar_.bytes = totals_.bytes;
        // Set after a stopped walk too; totals_.complete is what tells an early end.
        soFar_.complete = true;
        ReleaseSRWLockExclusive(&lock_);
    }
    // Must stay last: the release store pairs with the acquire load in sizeOf, so a reader that
    // sees true also sees the filled totals_ and byName_.
    ended_.store(true, std::memory_order_release);
}

void FolderSurvey::found(uint32_t files, uint64_t bytes) {
    AcquireSRWLockExclusive(&lock_);
    soFar_.files = files;
    soFar_.bytes = bytes;
    ReleaseSRWLockExclusive(&lock_);
}

bool FolderSurvey::stopped() { return stopRequests_.load() > 0; }

FolderSurvey::SoFar FolderSurvey::soFar() const {
    AcquireSRWLockShared(&lock_);
    SoFar now = soFar_;
    ReleaseSRWLockShared(&lock_);
    return now;
}

const FolderTotals &FolderSurvey::totals() {
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (!ended_.load()) walk();  // never started
    return totals_;
}

bool FolderSurvey::sizeOf(const std::wstring &relative, uint64_t &size) const {
    if (!ended_.load(std::memory_order_acquire)) return false;
    std::wstring folded = HostPaths::FoldCase(relative);
    size_t hash = std::hash<std::wstring>()(folded);
    auto at = std::lower_bound(byName_.begin(), byName_.end(), hash,
                               [](const NameKey &key, size_t wanted) { return key.hash < wanted; });
    for (; at != byName_.end() && at->hash == hash; ++at) {
        // A hash only narrows the search, so the folded names decide.
        if (HostPaths::FoldCase(totals_.names[at->index]) != folded) continue;  // another name, the same hash
        size = totals_.sizes[at->index];
        return true;
    }
    return false;
}

}  // namespace FileSystem
