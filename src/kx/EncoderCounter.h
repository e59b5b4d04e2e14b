// What the LZMA2 encoders of this process have done, for a host that wants
// to say how long a file's compression still takes. A KX writer compresses a
// file whole before any of its data is stored, so for a large file nothing
// reaches the host for seconds; the counter lets another of the host's
// threads watch the encoders' own pace meanwhile, without a report, a record
// or a byte of any archive changing.
//
// Every encoding (on a packing worker or on the calling thread) counts, from
// its start to its end:
//   consumed  source bytes the encoders have consumed, as the encoder's
//             progress gives them (once per LZMA2 chunk, by one interlocked
//             add); it only grows, over the life of the process;
//   total     the sizes of the inputs begun, each corrected at its end to what
//             it consumed (a file cut short or stopped counts what was read),
//             so that total - consumed is what the encodings running now have
//             still to consume, and total == consumed when none runs;
//   running   the encodings running now;
//   busy      the encoders' time: milliseconds summed over the encodings, the
//             running ones up to now (two running for a second count two).
// With several files compressed at once by workers no count belongs to one
// file, and none needs to: what a host waits for is the file at its turn,
// whose size it knows. The pace of one encoder is what consumed grows by per
// millisecond of busy time between two readings (the encoders' pace averaged
// over them, as they share the cores); what that file still has to consume
// is at most its size and at most total - consumed, which is exactly its
// rest when it runs alone. The rest over the pace is the estimate: while
// other files run beside it at a like pace it errs long, by their rest at
// most, and once it runs alone (as a large file, started first, soon does)
// it is the encoder's own measure. Consumed and busy only grow, so that two
// readings give a pace whatever began or ended between them. Two calls at
// once in one process are counted together.
#pragma once

#include <cstdint>

namespace EncoderCounter {

struct Counts {
    uint64_t consumed = 0;
    uint64_t total = 0;
    long running = 0;
    uint64_t busyMilliseconds = 0;
};

Counts Read();

// One encoding, counted from its construction to its destruction.
class Encoding {
public:
    // `expectedSize`: the input's size, 0 when not known (then its rest counts
    // as nothing left).
    explicit Encoding(uint64_t expectedSize);
    ~Encoding();
    Encoding(const Encoding &) = delete;
    Encoding &operator=(const Encoding &) = delete;

    // The encoder's progress: source bytes consumed so far by this encoding.
    void consumedSoFar(uint64_t bytes);

private:
    uint64_t expected_;
    uint64_t counted_ = 0;
    uint64_t startTick_;
};

}  // namespace EncoderCounter
