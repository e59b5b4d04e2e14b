// An archive's file entries decoded ahead of their turns by worker threads,
// for the extractors, which take them in central-directory order.
//
// Workers read an entry's data through a handle of their own on the archive,
// at the place the layout check found for it (extract/EntryOverlap.h), decode it
// in memory and check it against its central header. They never call the host
// and never touch the destination. At an entry's turn the extractor goes
// through all of its own steps; a decoded result is used only when the entry
// the container stands on is the one the worker read (the same data start,
// sizes, CRC-32 and method) and the worker's decoding went to its end and
// matched. Anything else (a small entry, one too large for the budget, one no
// worker has begun, a damaged one) the extractor does there and then as without
// workers, so every report, record and file is what it would be.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/EntryOverlap.h"
#include "workers/OrderedWork.h"

namespace DecodeAhead {

// A worker's own read-only handle on the archive, read at given offsets.
class ArchiveReader {
public:
    explicit ArchiveReader(const std::wstring &archivePath);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;
    // Exactly `length` bytes at `offset`; false when they cannot be had.
    bool read(uint64_t offset, void *buffer, uint32_t length);
    // Whether the archive still reaches `end` bytes (it may have been cut
    // since a worker read it).
    bool reaches(uint64_t end) const;

private:
    HANDLE file_;
};

// The CRC-32 of the ZIP format, going on from `crc` (0 to begin).
uint32_t Crc32(uint32_t crc, const void *data, size_t size);

// The entry the container stands on, as the extractor sees it at its turn.
struct EntrySeen {
    uint64_t dataStart;  // where the container reads its data from
    unsigned long compressedSize;
    unsigned long uncompressedSize;
    unsigned long crc;
    unsigned long method;
};

// Whether `place` describes the entry the container stands on.
bool SameEntry(const EntryOverlap::EntryPlace &place, const EntrySeen &seen);

// One entry's decoding, made by the format for an entry it can decode ahead.
class EntryTask : public OrderedWork::Task {
public:
    explicit EntryTask(const EntryOverlap::EntryPlace &place) : place_(place) {}
    // `state` is the running thread's ArchiveReader.
    void run(void *state, const volatile LONG *cancel) override;
    // The decoding went to its end, and its result matched the central header.
    bool matched() const { return matched_; }
    const EntryOverlap::EntryPlace &place() const { return place_; }

protected:
    // Decodes the entry; true when it went to its end and matched.
    virtual bool decode(ArchiveReader &reader, const volatile LONG *cancel) = 0;

private:
    EntryOverlap::EntryPlace place_;
    bool matched_ = false;
};

// An entry whose data and decoded bytes together are fewer than this is
// decoded by the extractor at its turn: under Wine a worker's hand-over (its
// wake-up, its read through its own handle, the size check at the turn)
// costs more than decoding a few kilobytes saves the calling thread.
const uint64_t kSmallEntry = 64u << 10;
bool WorthAWorker(const EntryOverlap::EntryPlace &place);

// Makes the task for an entry's place, or none for one that is not decoded
// ahead (a folder, one too large for the budget, a method the format does
// not take ahead).
typedef std::unique_ptr<EntryTask> (*MakeTask)(const EntryOverlap::EntryPlace &place);

class Entries {
public:
    // No workers (one thread, or no places): every entry is left to the
    // extractor. `budget` bounds what running and waiting tasks hold.
    Entries(const std::wstring &archivePath, const std::vector<EntryOverlap::EntryPlace> &places,
            unsigned threads, size_t budget, MakeTask make);
    Entries(const Entries &) = delete;
    Entries &operator=(const Entries &) = delete;

    // The entry at `walkIndex` (central-directory order) at its turn: its
    // task, decoded and matched against `seen` and with its data still in the
    // archive, or null. Entries before it that were never taken are dropped.
    EntryTask *take(size_t walkIndex, const EntrySeen &seen);
    // The extractor is done with the entry at `walkIndex`, taken or not: what
    // was decoded for it is dropped.
    void done(size_t walkIndex);

private:
    static constexpr size_t kNoTask = ~size_t(0);
    static void *CreateReader(void *owner);
    static void DestroyReader(void *owner, void *state);

    std::wstring archivePath_;
    std::unique_ptr<ArchiveReader> own_;  // the calling thread's, for the archive's size
    std::vector<size_t> taskOf_;  // walk index -> task index, or kNoTask
    std::unique_ptr<OrderedWork::Pipeline> pipeline_;
};

// The entries of one extractAll walk: begun before the first entry, moved on
// after each, ended after the last. Outside a walk nothing is decoded ahead.
class Walk {
public:
    void begin(const std::wstring &archivePath, const std::vector<EntryOverlap::EntryPlace> &places, size_t budget,
               MakeTask make);
    // The current entry's decoded task, or null (see Entries::take).
    EntryTask *take(const EntrySeen &seen) { return entries_ ? entries_->take(index_, seen) : nullptr; }
    // Where the layout check found the current entry, or null (outside a
    // walk, or past the entries it found).
    const EntryOverlap::EntryPlace *place() const {
        return places_ && index_ < places_->size() ? &(*places_)[index_] : nullptr;
    }
    void next();
    void end() {
        entries_.reset();
        places_ = nullptr;
    }

private:
    std::unique_ptr<Entries> entries_;
    const std::vector<EntryOverlap::EntryPlace> *places_ = nullptr;  // the walk's own, alive until end()
    size_t index_ = 0;
};

}  // namespace DecodeAhead
