/*
 * Decodes the larger entries of an archive on worker threads and hands each result over at the
 * entry's turn. Entries makes the tasks and queues them in a pipeline, whose threads read through
 * an ArchiveReader; take claims a task and checks it against the entry the extractor sees, and
 * done lets it go. Walk supplies the index, so next must be called once for each entry, skipped
 * ones included, or later entries are compared with the wrong places.
 */
#include "extract/DecodeAhead.h"
#include "platform/FileUtils.h"

#include "libdeflate.h"
#include "workers/PackThreads.h"

namespace DecodeAhead {

ArchiveReader::ArchiveReader(const std::wstring &archivePath)
    : file_(CreateFileW(SystemPath(archivePath).get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr)) {}

ArchiveReader::~ArchiveReader() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool ArchiveReader::read(uint64_t offset, void *buffer, uint32_t length) {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    char *out = static_cast<char *>(buffer);
    while (length > 0) {
        // The offset travels with each read, so no seek is needed.
        OVERLAPPED at = {};
        // The offset is split into halves: 0x100000010 becomes 0x10 here and 1 in OffsetHigh.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        // A read of no bytes means the end of the file; without this test the loop would never
        // end.
        if (!ReadFile(file_, out, length, &got, &at) || got == 0) return false;
        out += got;
        offset += got;
        length -= got;
    }
    return true;
}

bool ArchiveReader::reaches(uint64_t end) const {
    LARGE_INTEGER size;
    return file_ != INVALID_HANDLE_VALUE && GetFileSizeEx(file_, &size) && static_cast<uint64_t>(size.QuadPart) >= end;
}

uint32_t Crc32(uint32_t crc, const void *data, size_t size) { return libdeflate_crc32(crc, data, size); }

// Two entries with the same content agree in sizes, CRC-32 and method; the data start tells them
// apart.
bool SameEntry(const EntryOverlap::EntryPlace &place, const EntrySeen &seen) {
    return place.localRead && place.dataStart == seen.dataStart && place.compressedSize == seen.compressedSize &&
           place.uncompressedSize == seen.uncompressedSize && place.crc == seen.crc && place.method == seen.method;
}

// The cancel flag is looked at again after decoding, so a result that was finished while the work
// was being called off does not count as matched.
void EntryTask::run(void *state, const volatile LONG *cancel) {
    matched_ = false;
    if (!state) return;
    matched_ = decode(*static_cast<ArchiveReader *>(state), cancel) && !(cancel && *cancel);
}

bool WorthAWorker(const EntryOverlap::EntryPlace &place) {
    // Added in 64 bits so that two large sizes cannot wrap. Sizes of 40000 and 30000 reach the
    // limit of 65536, 20000 and 40000 do not.
    return static_cast<uint64_t>(place.compressedSize) + place.uncompressedSize >= kSmallEntry;
}

void *Entries::CreateReader(void *owner) { return new ArchiveReader(static_cast<Entries *>(owner)->archivePath_); }

void Entries::DestroyReader(void *, void *state) { delete static_cast<ArchiveReader *>(state); }

Entries::Entries(const std::wstring &archivePath, const std::vector<EntryOverlap::EntryPlace> &places,
                 unsigned threads, size_t budget, MakeTask make)
    : archivePath_(archivePath) {
    if (threads <= 1 || places.empty()) return;
    // The tasks are made before the pipeline, so that no pipeline is set up when there is nothing
    // for it to do.
    std::vector<std::unique_ptr<EntryTask>> tasks(places.size());
    size_t made = 0;
    for (size_t i = 0; i < places.size(); ++i) {
        if (!WorthAWorker(places[i])) continue;
        tasks[i] = make(places[i]);
        if (tasks[i]) ++made;
    }
    if (made == 0) return;  // every entry is cheaper decoded at its turn
    own_.reset(new ArchiveReader(archivePath));
    pipeline_.reset(new OrderedWork::Pipeline(threads, budget, OrderedWork::ThreadState{CreateReader, DestroyReader, this}));
    taskOf_.assign(places.size(), kNoTask);
    for (size_t i = 0; i < places.size(); ++i)
        if (tasks[i]) taskOf_[i] = pipeline_->add(std::move(tasks[i]));
}

// A task that is returned stays claimed until done is called for the same index; its result must
// not be used after that.
EntryTask *Entries::take(size_t walkIndex, const EntrySeen &seen) {
    if (!pipeline_ || walkIndex >= taskOf_.size() || taskOf_[walkIndex] == kNoTask) return nullptr;
    size_t index = taskOf_[walkIndex];
    // The calling thread never decodes into memory: what no worker has begun
    // it does as it would without workers.
    EntryTask *task = static_cast<EntryTask *>(pipeline_->claim(index, nullptr, false));
    // The size is asked again at the turn, since the file may have shrunk after the worker read
    // it.
    if (task && task->matched() && SameEntry(task->place(), seen) &&
        own_->reaches(task->place().dataStart + task->place().compressedSize)) {
        OrderedWork::NoteTakenAhead();
        return task;
    }
    pipeline_->pass(index);
    return nullptr;
}

// After a take that gave null this passes the same index a second time, so the pipeline's pass has
// to allow repeats.
void Entries::done(size_t walkIndex) {
    if (!pipeline_ || walkIndex >= taskOf_.size() || taskOf_[walkIndex] == kNoTask) return;
    pipeline_->pass(taskOf_[walkIndex]);
}

void Walk::begin(const std::wstring &archivePath, const std::vector<EntryOverlap::EntryPlace> &places,
                 size_t budget, MakeTask make) {
    entries_.reset(new Entries(archivePath, places, PackThreads::ForThisCall(), budget, make));
    places_ = &places;
    index_ = 0;
}

// The index moves on even without entries_, because place() depends on it too.
void Walk::next() {
    if (entries_) entries_->done(index_);
    ++index_;
}

}  // namespace DecodeAhead
