// One entry of a standard archive inflated (or, stored, read) whole into
// memory by an unpacking worker ahead of its turn, with the same inflate the
// container uses, so that a stream the container would refuse is never
// taken. Entries from kAheadBound bytes on (compressed and inflated together)
// are left to the extractor's own streamed copy.
#pragma once

#include <memory>
#include <string>

#include "extract/DecodeAhead.h"

namespace StandardUnpack {

const uint64_t kAheadBound = 8u << 20;
// What the workers may hold at once, running and waiting for their turns.
const size_t kAheadBudget = 32u << 20;

class InflateTask : public DecodeAhead::EntryTask {
public:
    explicit InflateTask(const EntryOverlap::EntryPlace &place) : EntryTask(place) {}
    size_t memoryToRun() const override;
    size_t memoryKept() const override { return data.capacity(); }
    void drop() override { std::string().swap(data); }

    // The entry's bytes, once matched().
    std::string data;

protected:
    bool decode(DecodeAhead::ArchiveReader &reader, const volatile LONG *cancel) override;

private:
    bool decodeWhole(DecodeAhead::ArchiveReader &reader, const volatile LONG *cancel);
};

// The task for an entry decoded ahead, or none.
std::unique_ptr<DecodeAhead::EntryTask> MakeInflateTask(const EntryOverlap::EntryPlace &place);

}  // namespace StandardUnpack
