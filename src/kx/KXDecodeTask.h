// One KX entry's LZMA2 stream decoded into memory by an unpacking worker
// ahead of its turn. The worker runs the extractor's own decoding loop over
// the same chunks the container would deliver, and keeps, beside the decoded
// bytes, the loop's steps in their order (each pass's report and each
// hand-over of decoded bytes), so that the extractor at the entry's turn
// replays them to the host and the output file exactly as its own decoding
// would have made them. Entries whose room (declared size and slack) passes
// kAheadRoom are left to the extractor's own decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/DecodeAhead.h"
#include "kx/KXDecodeLoop.h"

namespace KX {

const uint64_t kAheadRoom = 24u << 20;
// What the workers may hold at once, running and waiting for their turns.
const size_t kAheadBudget = 80u << 20;

// The decoding loop's steps: a pass's report of `amount` bytes, or `amount`
// decoded bytes handed over (the next ones of `bytes`).
struct DecodeStep {
    bool report;
    uint64_t amount;
};

struct DecodedEntry {
    std::vector<DecodeStep> steps;
    std::string bytes;
};

// Runs DecodeEntryData over `callbacks`, recording its steps into `decoded`
// on the way: the result is the loop's.
DecodeResult DecodeRecording(uint8_t propertyByte, uint64_t room, const DecodeCallbacks &callbacks,
                             DecodedEntry &decoded);

// Makes the steps of `decoded` again through `callbacks` (their reports and
// their writes, read is not called): the outcome the loop would give with
// these answers and these writes.
DecodeResult ReplayDecoded(const DecodedEntry &decoded, const DecodeCallbacks &callbacks);

class DecodeTask : public DecodeAhead::EntryTask {
public:
    DecodeTask(const EntryOverlap::EntryPlace &place, uint32_t declared)
        : EntryTask(place), declared(declared) {}
    size_t memoryToRun() const override;
    size_t memoryKept() const override;
    void drop() override {
        std::string().swap(decoded.bytes);
        std::vector<DecodeStep>().swap(decoded.steps);
    }

    const uint32_t declared;  // the size text's size
    DecodedEntry decoded;     // once matched()

protected:
    bool decode(DecodeAhead::ArchiveReader &reader, const volatile LONG *cancel) override;
};

// The task for an entry decoded ahead, or none.
std::unique_ptr<DecodeAhead::EntryTask> MakeDecodeTask(const EntryOverlap::EntryPlace &place);

}  // namespace KX
