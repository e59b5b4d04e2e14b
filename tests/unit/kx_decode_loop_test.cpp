// The extractor's decoding loop over payloads good and bad, fed from memory.
#include <cstring>
#include <numeric>

#include "kx/KeptHeapBlocks.h"
#include "kx_test_streams.h"
#include "TestSupport.h"

namespace {

using KX::DecodeOutcome;

const std::string &Source() {
    static const std::string source = test::TextBytes(200000, 3) + test::NoiseBytes(150000, 5);
    return source;
}

// The LZMA2 stream of Source(), without the property byte.
const std::string &Stream() {
    static const std::string stream = kxtest::Encode(Source()).substr(1);
    return stream;
}

struct Payload {
    const char *what;
    std::string stream;
    DecodeOutcome expected;
    uint8_t property = 0x18;
    std::vector<uint32_t> readSizes = {KX::kChunkBytes};
    size_t bufferSize = Source().size() + KX::kBufferSlack;
    int failAtRead = -1;
    int stopAtReport = -1;

    Payload(const char *what_, std::string stream_, DecodeOutcome expected_)
        : what(what_), stream(std::move(stream_)), expected(expected_) {}
};

const size_t kGuardBytes = 4096;

// Decodes into a buffer of the payload's size followed by guard bytes, which
// must come back untouched whatever the payload holds.
KX::DecodeResult Decode(const Payload &p, kxtest::MemorySource &source, std::vector<uint8_t> &buffer,
                        const ISzAlloc *memory = nullptr) {
    source.data = p.stream;
    source.readSizes = p.readSizes;
    source.failAtRead = p.failAtRead;
    source.stopAtReport = p.stopAtReport;
    buffer.assign(p.bufferSize + kGuardBytes, 0xA5);
    KX::DecodeResult result = KX::DecodeEntryData(p.property, buffer.data(), uint32_t(p.bufferSize),
                                                  source.callbacks(), memory);
    EXPECT_TRUE(std::all_of(buffer.begin() + p.bufferSize, buffer.end(),
                            [](uint8_t b) { return b == 0xA5; }))
        << p.what << ": written beyond the buffer";
    return result;
}

TEST(KxDecodeLoop, AWholeStreamDecodesWithOneReportPerPass) {
    kxtest::MemorySource source;
    std::vector<uint8_t> buffer;
    Payload good("good", Stream(), DecodeOutcome::Complete);
    KX::DecodeResult result = Decode(good, source, buffer);
    ASSERT_EQ(result.outcome, DecodeOutcome::Complete);
    ASSERT_EQ(result.outputCount, Source().size());
    EXPECT_EQ(std::memcmp(Source().data(), buffer.data(), Source().size()), 0);
    size_t passes = (Stream().size() + KX::kChunkBytes - 1) / KX::kChunkBytes;
    EXPECT_EQ(source.reports.size(), passes);
    EXPECT_EQ(std::accumulate(source.reports.begin(), source.reports.end(), uint64_t(0)),
              Source().size());
}

TEST(KxDecodeLoop, DeclaredSizeMayFallShortByTheSlackOnly) {
    kxtest::MemorySource source;
    std::vector<uint8_t> buffer;
    Payload exact("buffer holds the file exactly", Stream(), DecodeOutcome::Complete);
    exact.bufferSize = Source().size();
    EXPECT_EQ(Decode(exact, source, buffer).outcome, DecodeOutcome::Complete);
    Payload small("buffer one byte short", Stream(), DecodeOutcome::DataError);
    small.bufferSize = Source().size() - 1;
    kxtest::MemorySource other;
    EXPECT_EQ(Decode(small, other, buffer).outcome, DecodeOutcome::DataError);
}

TEST(KxDecodeLoop, BadPayloadsFail) {
    const std::string &s = Stream();
    std::string withoutEnd = s.substr(0, s.size() - 1);
    // A second stream after the first: its first chunk resets the dictionary again.
    std::string secondReset = withoutEnd + kxtest::Encode("another file's bytes").substr(1);

    using O = DecodeOutcome;
    std::vector<Payload> payloads = {
        {"empty stream: the end byte alone", std::string(1, '\0'), O::Complete},
        {"nothing after the property byte", "", O::MissingEndMark},
        {"no end byte", withoutEnd, O::MissingEndMark},
        {"truncated inside a chunk", s.substr(0, s.size() / 2), O::MissingEndMark},
        {"bytes after the end byte in the same read", s + "trailing", O::Complete},
        {"bytes after the end byte in a later read", s + "trailing", O::NoProgress},
        {"property byte 41", s, O::InvalidProperty},
        {"later dictionary reset", secondReset, O::LaterDictionaryReset},
        {"invalid control byte", "\x03garbage", O::DataError},
        {"first chunk does not reset the dictionary", std::string("\x02\x00\x00" "A\x00", 5),
         O::DataError},
        {"read error", s, O::ReadError},
        {"stopped at the first report", s, O::Stopped},
    };
    payloads[4].readSizes = {uint32_t(s.size() + 8)};
    // Reads that end exactly at the end byte, so the trailing bytes come later.
    payloads[5].readSizes.assign(s.size() / KX::kChunkBytes, KX::kChunkBytes);
    payloads[5].readSizes.push_back(uint32_t(s.size() % KX::kChunkBytes));
    payloads[5].readSizes.push_back(KX::kChunkBytes);
    payloads[6].property = 41;
    payloads[10].failAtRead = 1;
    payloads[11].stopAtReport = 0;

    // One keeper of the decoder's blocks across all of them, as the extractor
    // keeps it across its entries: every outcome gives the blocks back, and a
    // decoder on reused blocks decodes as one on fresh ones.
    KX::KeptHeapBlocks memory;
    for (size_t i = 0; i < payloads.size(); ++i) {
        kxtest::MemorySource source;
        std::vector<uint8_t> buffer;
        const Payload &p = payloads[i];
        KX::DecodeResult result = Decode(p, source, buffer, memory.allocator());
        EXPECT_EQ(result.outcome, p.expected) << p.what;
        EXPECT_EQ(memory.liveCount(), 0u) << p.what << ": a block was not given back";
        if (result.outcome == O::Complete && result.outputCount == Source().size()) {
            EXPECT_EQ(std::memcmp(Source().data(), buffer.data(), Source().size()), 0) << p.what;
        }
        if (p.expected == O::InvalidProperty) {
            EXPECT_EQ(source.reads, 0u);
        } else if (p.expected == O::Stopped) {
            EXPECT_EQ(source.reports.size(), 1u);
        } else if (p.expected == O::Complete) {
            EXPECT_EQ(result.outputCount, p.stream.size() > 1 ? Source().size() : 0u) << p.what;
        }
    }
    EXPECT_EQ(memory.keptCount(), 2u) << "the input chunk and the probability tables";
}

}  // namespace
